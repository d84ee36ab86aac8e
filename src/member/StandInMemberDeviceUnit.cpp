/*
 * A member-card reader kept in a settings file: the port, beep and option calls only log or show a
 * notice, and writes and reads go to one card's keys in the Reader section of FileName. FLock
 * covers each whole read and write of one object, so a read of that object never sees a write half
 * done.
 */
#include "StandInMemberDeviceUnit.h"

#include "Error.h"
#include "IniFile.h"
#include "LogFileUnit.h"
#include "OperatorNotification.h"

namespace {
const QString Section = QStringLiteral("Reader");
}

TStandInMemberDevice::TStandInMemberDevice(QString fileName) : FileName(std::move(fileName)) {}

void TStandInMemberDevice::ShowOptions()
{
    NotifyOperator(
        QStringLiteral("提示"),
        QStringLiteral("会员卡模拟读写器：卡片数据保存在 %1 的 [Reader] 节。").arg(FileName),
        TNotifyIcon::Information);
}

void TStandInMemberDevice::OpenPort()
{
    WriteLog(QStringLiteral("会员卡模拟读写器: 打开串口"));
}

void TStandInMemberDevice::ClosePort()
{
    WriteLog(QStringLiteral("会员卡模拟读写器: 关闭串口"));
}

void TStandInMemberDevice::Beep()
{
    WriteLog(QStringLiteral("会员卡模拟读写器: Beep"));
}

bool TStandInMemberDevice::WriteCard(const QString& CardNo, const QString& Extra1,
                                     const QString& Extra2, const QString& Extra3, int Channel)
{
    // A line break would add keys and sections of its own to the card file.
    for (const QString* value : {&CardNo, &Extra1, &Extra2, &Extra3}) {
        if (value->contains(QLatin1Char('\r')) || value->contains(QLatin1Char('\n'))) {
            WriteLog(QStringLiteral("会员卡模拟读写器: 写卡数据含有换行符，拒绝写卡"));
            return false;
        }
    }
    // The lock spans load, change and save, so two writes through this object cannot interleave
    // their keys.
    QMutexLocker locker(&FLock);
    TMemIniFile ini(FileName);
    if (!ini.Readable()) {
        WriteLog(QStringLiteral("会员卡模拟读写器: 无法读取 %1，拒绝写卡").arg(FileName));
        return false;
    }
    // Extra1 to Extra3 land in the Password, ExpireDate and GuestName keys that ReadCard reads
    // back.
    ini.WriteString(Section, QStringLiteral("CardNo"), CardNo);
    ini.WriteString(Section, QStringLiteral("Password"), Extra1);
    ini.WriteString(Section, QStringLiteral("ExpireDate"), Extra2);
    ini.WriteString(Section, QStringLiteral("GuestName"), Extra3);
    ini.WriteInteger(Section, QStringLiteral("Channel"), Channel);
    // A new card starts without the previous card's score.
    ini.WriteString(Section, QStringLiteral("Score"), QString());
    // An Exception thrown by UpdateFile is logged with its message, and the write reports false.
    try {
        ini.UpdateFile();
    } catch (const Exception& e) {
        WriteLog(QStringLiteral("会员卡模拟读写器: ") + e.Message());
        return false;
    }
    return true;
}

// The read option and the channel are unnamed and play no part in the read.
bool TStandInMemberDevice::ReadCard(bool, QString& CardNo, QString& Password, QString& ExpireDate,
                                    QString& GuestName, QString& Score, int)
{
    QMutexLocker locker(&FLock);
    const TMemIniFile ini(FileName);
    const QString cardNo = ini.ReadString(Section, QStringLiteral("CardNo"), QString());
    // An empty or missing card number counts as no card, and the out-arguments keep what the
    // caller passed in.
    if (cardNo.isEmpty())
        return false;
    CardNo = cardNo;
    Password = ini.ReadString(Section, QStringLiteral("Password"), QString());
    ExpireDate = ini.ReadString(Section, QStringLiteral("ExpireDate"), QString());
    GuestName = ini.ReadString(Section, QStringLiteral("GuestName"), QString());
    Score = ini.ReadString(Section, QStringLiteral("Score"), QString());
    return true;
}
