#include "Error.h"
#include "GbkText.h"
#include "IniFile.h"
#include "OptionUnit.h"
#include "SysOptionUnit.h"

#include <QCryptographicHash>
#include <QFile>
#include <QPasswordDigestor>
#include <QTemporaryDir>
#include <QTest>

namespace {

void WriteFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

QByteArray ReadFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A file as an installer or a technician writes it by hand.
const QByteArray HandWritten = "; TarnelVexa settings\r\n"
                               "[SysOption]\r\n"
                               "Password=old secret\r\n"
                               "DoorlockPortNo=0x22B6\r\n"
                               "PolicePortNo=eighty\r\n"
                               "MemberPortNo=$1000\r\n"
                               "; a site note\r\n"
                               "Unknown=keep me\r\n"
                               "\r\n"
                               "[DOORLOCKOPTION]\r\n"
                               "DoorLockType =  5-RF50  \r\n"
                               "CurrentCardNo=-2\r\n"
                               "DelayMinutes=10\r\n"
                               "DelayMinutes2=-30\r\n"
                               "UseNativeDoorlockDb=2\r\n"
                               "SaveDoorlockRecord=yes\r\n"
                               "\r\n"
                               "[Other]\r\n"
                               "Name=\xD5\xC5\xC8\xFD\r\n";

} // namespace

class TestSettings : public QObject {
    Q_OBJECT
private slots:
    void init()
    {
        Dir = std::make_unique<QTemporaryDir>();
        QVERIFY(Dir->isValid());
    }

    void defaultsWithoutFile();
    void handWrittenFileReadsAsTheSiteMeant();
    void saveChangesOnlyTheKeysItWrites();
    void newKeysAndSectionsGoToTheEnd();
    void lfLineEndsAndByteOrderMark();
    void integers_data();
    void integers();
    void longValuesAreCut();
    void lockTypeNo_data();
    void lockTypeNo();
    void maxConnections_data();
    void maxConnections();
    void currentCardNoIsThirtyTwoBits();
    void unwritableFileStopsAtTheFailingKey();

    void pbkdf2MatchesPublishedVector();
    void hashedPassword_data();
    void hashedPassword();
    void plainPasswordIsHashedAtNextSave();
    void initialAdminPassword_data();
    void initialAdminPassword();

private:
    QString Path() const { return Dir->filePath(QStringLiteral("Option.ini")); }
    std::unique_ptr<QTemporaryDir> Dir;
};

void TestSettings::defaultsWithoutFile()
{
    TOption option(Path());
    option.Load();
    TSysOption sys(Path());
    sys.Load();
    QCOMPARE(option.DoorLockType, QStringLiteral("4-T57"));
    QCOMPARE(option.CurrentCardNo, 1);
    QCOMPARE(sys.DoorlockPortNo, 8886);
    QCOMPARE(sys.PolicePortNo, 8885);
    QCOMPARE(sys.MemberPortNo, 8883);
    QCOMPARE(sys.ScanPortNo, 8881);
    QCOMPARE(sys.DelayMinutes, 0);
    QCOMPARE(sys.DelayMinutes2, 0);
    QVERIFY(!sys.UseNativeDoorlockDb);
    QVERIFY(!sys.SaveDoorlockRecord);
    QCOMPARE(sys.InterfaceMode, 1);
    QCOMPARE(sys.RequestTimeoutSeconds, 60);
    QCOMPARE(sys.MaxConnections, 64);
    QVERIFY(sys.AllowedClients.isEmpty());
    QVERIFY(!sys.HasPassword());
    QVERIFY(!sys.CheckPassword(QString()));
    QVERIFY(!QFile::exists(Path())); // loading never creates the file
}

void TestSettings::handWrittenFileReadsAsTheSiteMeant()
{
    WriteFile(Path(), HandWritten);
    TOption option(Path());
    option.Load();
    TSysOption sys(Path());
    sys.Load();
    QCOMPARE(option.DoorLockType, QStringLiteral("5-RF50"));
    QCOMPARE(option.CurrentCardNo, -2);
    QCOMPARE(sys.DoorlockPortNo, 8886); // 0x22B6
    QCOMPARE(sys.PolicePortNo, 8885);   // letters: the default
    QCOMPARE(sys.MemberPortNo, 4096);   // $1000
    QCOMPARE(sys.DelayMinutes, 10);
    QCOMPARE(sys.DelayMinutes2, -30);
    QVERIFY(sys.UseNativeDoorlockDb); // 2 is true
    QVERIFY(!sys.SaveDoorlockRecord); // a word: the default
    QVERIFY(sys.CheckPassword(QStringLiteral("old secret")));
    QCOMPARE(TIniFile(Path()).ReadString(QStringLiteral("other"), QStringLiteral("NAME"), {}),
             QString::fromUtf8("张三"));
}

void TestSettings::saveChangesOnlyTheKeysItWrites()
{
    WriteFile(Path(), HandWritten);
    TOption option(Path());
    option.Load();
    option.DoorLockType = QStringLiteral("4-T57");
    option.Save();
    QByteArray expected = HandWritten;
    expected.replace("DoorLockType =  5-RF50  ", "DoorLockType =4-T57");
    QCOMPARE(ReadFile(Path()), expected);
}

void TestSettings::newKeysAndSectionsGoToTheEnd()
{
    WriteFile(Path(), "[doorlockoption]\r\nDelayMinutes=5\r\n\r\n[Other]\r\nA=1\r\n");
    TIniFile ini(Path());
    ini.WriteString(QStringLiteral("DoorlockOption"), QStringLiteral("DoorLockType"),
                    QStringLiteral("6-X"));
    ini.WriteString(QStringLiteral("SysOption"), QStringLiteral("Password"),
                    QString::fromUtf8("密码"));
    QCOMPARE(ReadFile(Path()),
             QByteArray("[doorlockoption]\r\nDelayMinutes=5\r\nDoorLockType=6-X\r\n"
                        "\r\n[Other]\r\nA=1\r\n[SysOption]\r\nPassword=") +
                 ToGbk(QString::fromUtf8("密码")) + "\r\n");
}

void TestSettings::lfLineEndsAndByteOrderMark()
{
    WriteFile(Path(), "\xEF\xBB\xBF[SysOption]\nDoorlockPortNo=9000\nPolicePortNo=9001\n");
    TSysOption sys(Path());
    sys.Load();
    QCOMPARE(sys.DoorlockPortNo, 9000);
    QCOMPARE(sys.PolicePortNo, 9001);
}

void TestSettings::integers_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("expected");
    QTest::newRow("decimal") << "8886" << 8886;
    QTest::newRow("negative") << "-15" << -15;
    QTest::newRow("0x") << "0x22B6" << 8886;
    QTest::newRow("0X") << "0X22b6" << 8886;
    QTest::newRow("dollar") << "$22B6" << 8886;
    QTest::newRow("hex pattern") << "$FFFFFFFF" << -1;
    QTest::newRow("letters") << "abc" << 77;
    QTest::newRow("trailing junk") << "12abc" << 77;
    QTest::newRow("empty") << "" << 77;
    QTest::newRow("too big") << "4294967296" << 77;
    QTest::newRow("bare 0x") << "0x" << 77;
}

void TestSettings::integers()
{
    QFETCH(QString, text);
    QFETCH(int, expected);
    WriteFile(Path(), "[S]\r\nK=" + text.toLatin1() + "\r\n");
    QCOMPARE(TIniFile(Path()).ReadInteger(QStringLiteral("S"), QStringLiteral("K"), 77), expected);
}

void TestSettings::longValuesAreCut()
{
    WriteFile(Path(), "[S]\r\nK=" + QByteArray(3000, 'x') + "\r\n");
    QCOMPARE(TIniFile(Path()).ReadString(QStringLiteral("S"), QStringLiteral("K"), {}).size(),
             2047);
}

void TestSettings::lockTypeNo_data()
{
    QTest::addColumn<QString>("type");
    QTest::addColumn<int>("number");
    QTest::newRow("4-T57") << "4-T57" << 4;
    QTest::newRow("4-t57") << "4-t57" << 5;
    QTest::newRow("5-RF50") << "5-RF50" << 5;
    QTest::newRow("empty") << "" << 5;
    QTest::newRow("6-X") << "6-X" << 5;
}

void TestSettings::lockTypeNo()
{
    QFETCH(QString, type);
    QFETCH(int, number);
    TOption option(Path());
    option.DoorLockType = type;
    QCOMPARE(option.LockTypeNo(), number);
}

void TestSettings::maxConnections_data()
{
    QTest::addColumn<QByteArray>("written");
    QTest::addColumn<int>("loaded");
    QTest::newRow("a site's limit") << QByteArray("200") << 200;
    QTest::newRow("one") << QByteArray("1") << 1;
    QTest::newRow("zero is no limit: the default") << QByteArray("0") << 64;
    QTest::newRow("negative") << QByteArray("-3") << 64;
    QTest::newRow("a word") << QByteArray("many") << 64;
}

void TestSettings::maxConnections()
{
    QFETCH(QByteArray, written);
    QFETCH(int, loaded);
    WriteFile(Path(), "[SysOption]\r\nMaxConnections=" + written + "\r\n");
    TSysOption sys(Path());
    sys.Load();
    QCOMPARE(sys.MaxConnections, loaded);
    sys.Save();
    QVERIFY(ReadFile(Path()).contains("MaxConnections=" + QByteArray::number(loaded) + "\r\n"));
}

void TestSettings::currentCardNoIsThirtyTwoBits()
{
    TOption option(Path());
    option.CurrentCardNo = 0x1FFFFFFFFLL;
    option.Save();
    QVERIFY(ReadFile(Path()).contains("CurrentCardNo=-1\r\n"));
    option.Load();
    QCOMPARE(option.CurrentCardNo, -1);
}

void TestSettings::unwritableFileStopsAtTheFailingKey()
{
    WriteFile(Path(), "[SysOption]\r\nPassword=x\r\n");
    TSysOption sys(Path());
    sys.Load();
    sys.DoorlockPortNo = 9999;
    QFile::setPermissions(Path(), QFile::ReadOwner | QFile::ReadUser);
    try {
        sys.Save();
        QFAIL("Save must fail");
    } catch (const Exception& e) {
        QCOMPARE(e.Message(), QStringLiteral("Unable to write to ") + Path());
    }
    QCOMPARE(ReadFile(Path()), QByteArray("[SysOption]\r\nPassword=x\r\n"));
    QCOMPARE(sys.DoorlockPortNo, 9999);
}

void TestSettings::pbkdf2MatchesPublishedVector()
{
    // RFC 7914, section 11: PBKDF2-HMAC-SHA-256 ("passwd", "salt", 1 iteration, 64 bytes).
    const QByteArray key =
        QPasswordDigestor::deriveKeyPbkdf2(QCryptographicHash::Sha256, "passwd", "salt", 1, 64);
    QCOMPARE(key.toHex(),
             QByteArray("55ac046e56e3089fec1691c22544b605f94185216dde0465e68b9d57c20dacbc"
                        "49ca9cccf179b645991664b39d77ef317c71b845b1e30bd509112041d3a19783"));
}

void TestSettings::hashedPassword_data()
{
    QTest::addColumn<QString>("entry");
    QTest::addColumn<bool>("accepted");
    QTest::newRow("same") << "Front Desk 1" << true;
    QTest::newRow("other case") << "front Desk 1" << false;
    QTest::newRow("blank around (callers trim)") << " Front Desk 1" << false;
    QTest::newRow("empty") << "" << false;
}

void TestSettings::hashedPassword()
{
    QFETCH(QString, entry);
    QFETCH(bool, accepted);
    TSysOption sys(Path());
    sys.SetPassword(QStringLiteral("Front Desk 1"));
    QVERIFY(sys.Password.contains(QRegularExpression(
        QStringLiteral("^pbkdf2-sha256\\$100000\\$[0-9a-f]{32}\\$[0-9a-f]{64}$"))));
    QCOMPARE(sys.CheckPassword(entry), accepted);
}

void TestSettings::plainPasswordIsHashedAtNextSave()
{
    WriteFile(Path(), "[SysOption]\r\nPassword=1234\r\n");
    TSysOption sys(Path());
    sys.Load();
    QVERIFY(sys.CheckPassword(QStringLiteral("1234")));
    sys.SetPassword(QStringLiteral("5678"));
    sys.Save();
    const QString stored =
        TIniFile(Path()).ReadString(QStringLiteral("SysOption"), QStringLiteral("Password"), {});
    QVERIFY(stored.startsWith(QStringLiteral("pbkdf2-sha256$100000$")));
    TSysOption reloaded(Path());
    reloaded.Load();
    QVERIFY(reloaded.CheckPassword(QStringLiteral("5678")));
    QVERIFY(!reloaded.CheckPassword(QStringLiteral("1234")));
    // Two saves of one password never share a salt.
    QVERIFY(TSysOption::HashPassword(QStringLiteral("x")) !=
            TSysOption::HashPassword(QStringLiteral("x")));
}

void TestSettings::initialAdminPassword_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QString>("entry");
    QTest::addColumn<bool>("accepted");
    QTest::newRow("plain initial")
        << QByteArray("[SysOption]\r\nInitialAdminPassword=abc\r\n") << "abc" << true;
    QTest::newRow("hashed initial")
        << ("[SysOption]\r\nInitialAdminPassword=" +
            TSysOption::HashPassword(QStringLiteral("abc")).toLatin1() + "\r\n")
        << "abc" << true;
    QTest::newRow("Password wins")
        << QByteArray("[SysOption]\r\nPassword=xyz\r\nInitialAdminPassword=abc\r\n") << "abc"
        << false;
    QTest::newRow("empty Password is a password")
        << QByteArray("[SysOption]\r\nPassword=\r\n") << "" << true;
}

void TestSettings::initialAdminPassword()
{
    QFETCH(QByteArray, file);
    QFETCH(QString, entry);
    QFETCH(bool, accepted);
    WriteFile(Path(), file);
    TSysOption sys(Path());
    sys.Load();
    QVERIFY(sys.HasPassword());
    QCOMPARE(sys.CheckPassword(entry), accepted);
}

QTEST_GUILESS_MAIN(TestSettings)
#include "tst_settings.moc"
