/*
 * Loads and saves the card encoder's lock type and a card number in one INI file: Load takes both
 * keys from a single in-memory reading, and Save writes each key to the file at once.
 */
#include "OptionUnit.h"

#include "IniFile.h"

TOption::TOption(QString fileName) : FileName(std::move(fileName)) {}

void TOption::Load()
{
    const TMemIniFile ini(FileName);
    DoorLockType = ini.ReadString(QStringLiteral("DoorlockOption"), QStringLiteral("DoorLockType"),
                                  QStringLiteral("4-T57"));
    CurrentCardNo =
        ini.ReadInteger(QStringLiteral("DoorLockOption"), QStringLiteral("CurrentCardNo"), 1);
}

void TOption::Save()
{
    TIniFile ini(FileName);
    ini.WriteString(QStringLiteral("DoorlockOption"), QStringLiteral("DoorLockType"), DoorLockType);
    // Only the low 32 bits are written, read as a signed number: 4294967295 is stored as -1,
    // 4294967297 as 1.
    ini.WriteInteger(QStringLiteral("DoorLockOption"), QStringLiteral("CurrentCardNo"),
                     qint32(quint32(quint64(CurrentCardNo) & 0xFFFFFFFFu)));
}

int TOption::LockTypeNo() const
{
    return DoorLockType == QLatin1String("4-T57") ? 4 : 5;
}
