/*
 * Loads and saves the administrator password, the listener ports, the door-lock policy and the
 * site settings in one INI file, and checks password entries. Load takes every key from a single
 * in-memory reading. Save writes key by key through the per-call form, so an exception leaves the
 * keys before it already written. Passwords are kept as "pbkdf2-sha256$<iterations>$<salt
 * hex>$<key hex>". A clear-text Password from an older file is still accepted, and after a right
 * entry it is rewritten in hashed form. FHasPassword and FPasswordKey are set by Load and read by
 * Save and CheckPassword, so Load should run first.
 */
#include "SysOptionUnit.h"

#include "Error.h"
#include "IniFile.h"
#include "LogFileUnit.h"

#include <QCryptographicHash>
#include <QPasswordDigestor>
#include <QRandomGenerator>
#include <QStringList>

namespace {

const QString SysSection = QStringLiteral("SysOption");
const QString DoorSection = QStringLiteral("DoorlockOption");
const QString HashPrefix = QStringLiteral("pbkdf2-sha256$");

// PBKDF2 with HMAC-SHA256 over the UTF-8 bytes of the password, giving a 32-byte key (64 hex
// digits once stored).
QByteArray DeriveKey(const QString& password, const QByteArray& salt, int iterations)
{
    return QPasswordDigestor::deriveKeyPbkdf2(QCryptographicHash::Sha256, password.toUtf8(), salt,
                                              iterations, 32);
}

// Unequal lengths return at once, so only the length shows in the running time. Otherwise every
// byte pair is XORed into diff, so the loop takes the same steps wherever the first difference
// lies.
bool ConstantTimeEqual(const QByteArray& a, const QByteArray& b)
{
    if (a.size() != b.size())
        return false;
    unsigned char diff = 0;
    for (qsizetype i = 0; i < a.size(); ++i)
        diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
}

} // namespace

TSysOption::TSysOption(QString fileName) : FileName(std::move(fileName)) {}

void TSysOption::Load()
{
    // One reading of the file for all keys.
    const TMemIniFile ini(FileName);
    // The Password key takes precedence. InitialAdminPassword is consulted only when Password is
    // absent, and when neither key exists Password reads as an empty string and no entry is
    // accepted.
    FPasswordKey = ini.ValueExists(SysSection, QStringLiteral("Password"));
    if (FPasswordKey) {
        Password = ini.ReadString(SysSection, QStringLiteral("Password"), QString());
        FHasPassword = true;
    } else {
        FHasPassword = ini.ValueExists(SysSection, QStringLiteral("InitialAdminPassword"));
        Password = ini.ReadString(SysSection, QStringLiteral("InitialAdminPassword"), QString());
    }
    // Each number falls back to its default when the key is missing or its text is not a number
    // that ReadInteger accepts.
    DoorlockPortNo = ini.ReadInteger(SysSection, QStringLiteral("DoorlockPortNo"), 8886);
    PolicePortNo = ini.ReadInteger(SysSection, QStringLiteral("PolicePortNo"), 8885);
    MemberPortNo = ini.ReadInteger(SysSection, QStringLiteral("MemberPortNo"), 8883);
    ScanPortNo = ini.ReadInteger(SysSection, QStringLiteral("ScanPortNo"), 8881);
    DelayMinutes = ini.ReadInteger(DoorSection, QStringLiteral("DelayMinutes"), 0);
    DelayMinutes2 = ini.ReadInteger(DoorSection, QStringLiteral("DelayMinutes2"), 0);
    UseNativeDoorlockDb = ini.ReadBool(DoorSection, QStringLiteral("UseNativeDoorlockDb"), false);
    SaveDoorlockRecord = ini.ReadBool(DoorSection, QStringLiteral("SaveDoorlockRecord"), false);

    // As written: start-up runs door-lock mode for anything but 1, 2 or 3 and says so.
    InterfaceMode = ini.ReadInteger(SysSection, QStringLiteral("InterfaceMode"), 1);
    RequestTimeoutSeconds =
        ini.ReadInteger(SysSection, QStringLiteral("RequestTimeoutSeconds"), 60);
    // No limit is no choice: a value below 1 gets the default.
    MaxConnections = ini.ReadInteger(SysSection, QStringLiteral("MaxConnections"), 64);
    // The fallback applies to any value below 1: 0 and -5 both become 64.
    if (MaxConnections < 1)
        MaxConnections = 64;
    AllowedClients = ini.ReadString(SysSection, QStringLiteral("AllowedClients"), QString());
    DatabaseConnection =
        ini.ReadString(SysSection, QStringLiteral("DatabaseConnection"), QString());
}

void TSysOption::Save()
{
    TIniFile ini(FileName);
    // Nothing is written for the password when none was loaded or set, so such a file gains no
    // empty Password key.
    if (FHasPassword) {
        // Hashing happens only for a plain value, so a password that is already hashed keeps its
        // salt across saves.
        if (!IsHashed(Password))
            Password = HashPassword(Password);
        ini.WriteString(SysSection, QStringLiteral("Password"), Password);
        FPasswordKey = true;
        // The password the installation started with has served its turn; it stays in the
        // file in clear text no longer than the password that replaces it.
        ini.DeleteKey(SysSection, QStringLiteral("InitialAdminPassword"));
    }
    ini.WriteInteger(SysSection, QStringLiteral("DoorlockPortNo"), DoorlockPortNo);
    ini.WriteInteger(SysSection, QStringLiteral("PolicePortNo"), PolicePortNo);
    ini.WriteInteger(SysSection, QStringLiteral("MemberPortNo"), MemberPortNo);
    ini.WriteInteger(SysSection, QStringLiteral("ScanPortNo"), ScanPortNo);
    ini.WriteInteger(DoorSection, QStringLiteral("DelayMinutes"), DelayMinutes);
    ini.WriteInteger(DoorSection, QStringLiteral("DelayMinutes2"), DelayMinutes2);
    ini.WriteBool(DoorSection, QStringLiteral("UseNativeDoorlockDb"), UseNativeDoorlockDb);
    ini.WriteBool(DoorSection, QStringLiteral("SaveDoorlockRecord"), SaveDoorlockRecord);
    ini.WriteInteger(SysSection, QStringLiteral("RequestTimeoutSeconds"), RequestTimeoutSeconds);
    ini.WriteInteger(SysSection, QStringLiteral("MaxConnections"), MaxConnections);
    ini.WriteString(SysSection, QStringLiteral("AllowedClients"), AllowedClients);
}

bool TSysOption::IsHashed(const QString& stored)
{
    // The prefix alone decides. The remaining parts are checked only when CheckPassword splits
    // them.
    return stored.startsWith(HashPrefix);
}

QString TSysOption::HashPassword(const QString& plain)
{
    // 16 bytes of salt from the system generator, filled as four 32-bit words. The result reads,
    // for example, "pbkdf2-sha256$100000$" + 32 hex digits + "$" + 64 hex digits.
    QByteArray salt(16, Qt::Uninitialized);
    QRandomGenerator::system()->fillRange(reinterpret_cast<quint32*>(salt.data()), 4);
    return HashPrefix + QString::number(HashIterations) + QLatin1Char('$') +
           QString::fromLatin1(salt.toHex()) + QLatin1Char('$') +
           QString::fromLatin1(DeriveKey(plain, salt, HashIterations).toHex());
}

bool TSysOption::CheckPassword(const QString& entry)
{
    if (!FHasPassword)
        return false;
    // A clear-text value is compared directly. It is upgraded only when it came from the Password
    // key; an InitialAdminPassword is left for Save, which also deletes that key.
    if (!IsHashed(Password)) {
        if (!ConstantTimeEqual(entry.toUtf8(), Password.toUtf8()))
            return false;
        if (FPasswordKey)
            StoreHashedForm();
        return true;
    }
    // After the prefix, the three parts are the iteration count, the salt in hex and the key in
    // hex.
    const QStringList parts = Password.mid(HashPrefix.size()).split(QLatin1Char('$'));
    if (parts.size() != 3)
        return false;
    bool ok = false;
    const int iterations = parts[0].toInt(&ok);
    const QByteArray salt = QByteArray::fromHex(parts[1].toLatin1());
    const QByteArray key = QByteArray::fromHex(parts[2].toLatin1());
    // Any malformed part, such as a count that is not a number, zero or negative iterations, an
    // empty salt or a key other than 32 bytes, rejects every entry.
    if (!ok || iterations <= 0 || salt.isEmpty() || key.size() != 32)
        return false;
    // The key is derived again with the stored salt and count, so a hash written with a different
    // iteration count still verifies.
    return ConstantTimeEqual(DeriveKey(entry, salt, iterations), key);
}

// A clear-text Password of an older file gives way to its hashed form once it has been entered
// right. The operator's check succeeds whether or not the file can take it; a failure is logged
// and the file keeps the clear text until a later check or the next save.
void TSysOption::StoreHashedForm()
{
    // A fresh salt is drawn, so each upgrade stores a different string for the same password.
    const QString hashed = HashPassword(Password);
    try {
        TIniFile(FileName).WriteString(SysSection, QStringLiteral("Password"), hashed);
        // Password changes in memory only after the write succeeded. On failure it stays clear
        // text, and the next right entry tries the write again.
        Password = hashed;
    } catch (const Exception& e) {
        WriteLog(QStringLiteral("管理员密码未能改存为散列形式: ") + e.Message());
    }
}

void TSysOption::SetPassword(const QString& plain)
{
    // Only memory changes here. The hash reaches the file at the next Save, which also sets
    // FPasswordKey.
    Password = HashPassword(plain);
    FHasPassword = true;
}
