/*
 * Tests the settings layer. TIniFile reads, writes and deletes single keys of an INI file, and
 * TOption and TSysOption load and save their fields through it; TSysOption also keeps the
 * administrator password as a PBKDF2 hash. Each test gets a new temporary directory from init and
 * works on Option.ini inside it, written byte for byte with WriteFile and read back with ReadFile.
 * The cases fix how hand-written files are read: names match in any case, values are trimmed and
 * unquoted, hex forms are accepted, and text is GBK unless a UTF-8 byte-order mark comes first.
 * They also check that a write changes only its own line and keeps line endings, encoding and
 * unknown keys, and that a failed read or write leaves the file as it was.
 */
#include "Error.h"
#include "GbkText.h"
#include "IniFile.h"
#include "OptionUnit.h"
#include "SysOptionUnit.h"
#include "Unprivileged.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPasswordDigestor>
#include <QTemporaryDir>
#include <QTest>

#ifdef Q_OS_UNIX
#include <unistd.h>
#endif

namespace {

// QVERIFY in a void helper returns from this helper only, so a failed open ends WriteFile while
// the calling test runs on and fails at its own checks.
void WriteFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

QByteArray ReadFile(const QString& path)
{
    QFile file(path);
    // A file that cannot be opened reads as an empty array, which the comparisons then report as a
    // mismatch.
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
    // A fresh directory for every test keeps files from one test out of the next; QVERIFY stops
    // the test if the directory could not be made.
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
    void profileValues_data();
    void profileValues();
    void writeChangesOnlyItsLine_data();
    void writeChangesOnlyItsLine();
    void lineBreakInAValueIsRefused();
    void unreadableFileIsNeverWrittenOver_data();
    void unreadableFileIsNeverWrittenOver();
    void saveKeepsOwnerAndMode();
    void saveThroughALinkReplacesItsTarget();

    void pbkdf2MatchesPublishedVector();
    void hashedPassword_data();
    void hashedPassword();
    void plainPasswordIsHashedAtNextSave();
    void initialAdminPassword_data();
    void initialAdminPassword();
    void initialAdminPasswordLeavesWithTheFirstSave();
    void plainPasswordIsHashedWhenFirstChecked_data();
    void plainPasswordIsHashedWhenFirstChecked();

private:
    QString Path() const { return Dir->filePath(QStringLiteral("Option.ini")); }
    std::unique_ptr<QTemporaryDir> Dir;
};

void TestSettings::defaultsWithoutFile()
{
    // With no file, every field takes its built-in default.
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
    // Both classes read the same file: TOption takes DoorLockType from the DOORLOCKOPTION section,
    // and TSysOption takes its ports from SysOption and its delays and doorlock flags from
    // DOORLOCKOPTION.
    WriteFile(Path(), HandWritten);
    TOption option(Path());
    option.Load();
    TSysOption sys(Path());
    sys.Load();
    // The key is written with a blank before = and its value is padded with blanks, yet both still
    // match: names and values are read without the blanks around them.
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
    // Section and key names match in any letter case, and with no byte-order mark the value bytes
    // are read as GBK.
    QCOMPARE(TIniFile(Path()).ReadString(QStringLiteral("other"), QStringLiteral("NAME"), {}),
             QString::fromUtf8("张三"));
}

void TestSettings::saveChangesOnlyTheKeysItWrites()
{
    WriteFile(Path(), HandWritten);
    TOption option(Path());
    option.Load();
    // Every line other than DoorLockType's stays byte for byte, including comments, blank lines,
    // the unknown key and the values Load refused. That line keeps its own spelling and the blanks
    // before =, while the value after = is replaced with no padding.
    option.DoorLockType = QStringLiteral("4-T57");
    option.Save();
    QByteArray expected = HandWritten;
    expected.replace("DoorLockType =  5-RF50  ", "DoorLockType =4-T57");
    QCOMPARE(ReadFile(Path()), expected);
}

void TestSettings::newKeysAndSectionsGoToTheEnd()
{
    // The section is found even though its name is in lower case. The new key goes after the
    // section's last key, before the blank line, and the missing SysOption section is appended at
    // the end with its value in GBK.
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
    // A UTF-8 byte-order mark is skipped, and lines ending in LF alone are read just like CRLF.
    WriteFile(Path(), "\xEF\xBB\xBF[SysOption]\nDoorlockPortNo=9000\nPolicePortNo=9001\n");
    TSysOption sys(Path());
    sys.Load();
    QCOMPARE(sys.DoorlockPortNo, 9000);
    QCOMPARE(sys.PolicePortNo, 9001);
}

void TestSettings::integers_data()
{
    // Each row writes text as key K of section S and reads it with 77 as the default, so an
    // expected 77 means the whole text was refused.
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("expected");
    QTest::newRow("decimal") << "8886" << 8886;
    QTest::newRow("negative") << "-15" << -15;
    QTest::newRow("0x") << "0x22B6" << 8886;
    QTest::newRow("0X") << "0X22b6" << 8886;
    QTest::newRow("dollar") << "$22B6" << 8886;
    // $FFFFFFFF fills 32 bits and reads as -1, while 4294967296 needs 33 bits and is refused.
    QTest::newRow("hex pattern") << "$FFFFFFFF" << -1;
    QTest::newRow("letters") << "abc" << 77;
    QTest::newRow("trailing junk") << "12abc" << 77;
    QTest::newRow("empty") << "" << 77;
    QTest::newRow("too big") << "4294967296" << 77;
    QTest::newRow("bare 0x") << "0x" << 77;
    // A blank or tab inside a number is refused; only blanks and tabs around it are trimmed.
    QTest::newRow("blank inside 0x 10") << "0x 10" << 77;
    QTest::newRow("blank inside - 5") << "- 5" << 77;
    QTest::newRow("blank inside 1 0") << "1 0" << 77;
    QTest::newRow("tab before digits $\t10") << "$\t10" << 77;
    // Only ASCII digits count, so full-width digits are refused.
    QTest::newRow("full-width digits") << QString::fromUtf8("１２") << 77;
    // Quotes around a value are removed before it is parsed, and the hex forms still apply inside
    // them.
    QTest::newRow("double quotes") << "\"9006\"" << 9006;
    QTest::newRow("single quotes") << "'0x22B6'" << 8886;
    QTest::newRow("blanks and tabs around") << " \t42\t " << 42;
    QTest::newRow("leading zeros") << "000000000042" << 42;
    // The lowest int parses; it is written as -2147483647 - 1 because 2147483648 alone does not
    // fit in an int.
    QTest::newRow("lowest") << "-2147483648" << int(-2147483647 - 1);
}

void TestSettings::integers()
{
    QFETCH(QString, text);
    QFETCH(int, expected);
    WriteFile(Path(), "[S]\r\nK=" + ToGbk(text) + "\r\n");
    QCOMPARE(TIniFile(Path()).ReadInteger(QStringLiteral("S"), QStringLiteral("K"), 77), expected);
}

void TestSettings::longValuesAreCut()
{
    // A 3000-byte value reads back as its first 2047 characters.
    WriteFile(Path(), "[S]\r\nK=" + QByteArray(3000, 'x') + "\r\n");
    QCOMPARE(TIniFile(Path()).ReadString(QStringLiteral("S"), QStringLiteral("K"), {}).size(),
             2047);
}

void TestSettings::lockTypeNo_data()
{
    QTest::addColumn<QString>("type");
    QTest::addColumn<int>("number");
    // Only the exact text 4-T57 gives 4; any other text, including other letter case and empty,
    // gives 5.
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
    // written is the raw value in the file; loaded is what Load gives and what Save writes back.
    QTest::addColumn<QByteArray>("written");
    QTest::addColumn<int>("loaded");
    QTest::newRow("a site's limit") << QByteArray("200") << 200;
    QTest::newRow("one") << QByteArray("1") << 1;
    // Zero, a negative number and a word all fall back to the default of 64.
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
    // Save writes the loaded value, so a refused value is replaced in the file by the default.
    QVERIFY(ReadFile(Path()).contains("MaxConnections=" + QByteArray::number(loaded) + "\r\n"));
}

void TestSettings::currentCardNoIsThirtyTwoBits()
{
    TOption option(Path());
    // The value needs 33 bits; it is saved as -1, the low 32 bits all set read as a signed number,
    // and loads back as -1.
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
    // With read-only permissions Save throws with the file's path. The file stays byte for byte as
    // it was, and the field in memory keeps the value that failed to save.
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

void TestSettings::profileValues_data()
{
    QTest::addColumn<QByteArray>("line"); // the bytes after "K=" (GBK unless the file has a mark)
    QTest::addColumn<bool>("utf8");       // the file starts with a UTF-8 byte-order mark
    QTest::addColumn<QString>("value");
    // Quotes are removed only when the first and last characters are the same quote mark, and only
    // one pair; a lone quote, mismatched marks or quotes inside the value stay.
    QTest::newRow("double quotes") << QByteArray("\"secret\"") << false << "secret";
    QTest::newRow("single quotes") << QByteArray("'secret'") << false << "secret";
    QTest::newRow("quotes inside blanks") << QByteArray("  \"a b\"\t") << false << "a b";
    QTest::newRow("one pair only") << QByteArray("\"\"x\"\"") << false << "\"x\"";
    QTest::newRow("unmatched quotes") << QByteArray("\"x'") << false << "\"x'";
    QTest::newRow("one quote") << QByteArray("\"") << false << "\"";
    QTest::newRow("quote inside") << QByteArray("a\"b\"") << false << "a\"b\"";
    QTest::newRow("tabs trimmed") << QByteArray("\t5-RF50\t") << false << "5-RF50";
    // Trimming covers only blanks and tabs, so the GBK full-width space, vertical tab and form
    // feed stay.
    QTest::newRow("GBK full-width space stays")
        << QByteArray("4-T57\xA1\xA1") << false << QString::fromUtf8("4-T57　");
    QTest::newRow("other white space stays") << QByteArray("x\v\f") << false << "x\v\f";
    QTest::newRow("GBK name") << QByteArray("\xD5\xC5\xC8\xFD") << false
                              << QString::fromUtf8("张三");
    // After the mark the value bytes are UTF-8; without the mark the same bytes would be read as
    // GBK.
    QTest::newRow("UTF-8 after a mark") << QByteArray("张三") << true << QString::fromUtf8("张三");
    QTest::newRow("UTF-8 quoted") << QByteArray("\"李四 \"") << true << QString::fromUtf8("李四 ");
}

void TestSettings::profileValues()
{
    QFETCH(QByteArray, line);
    QFETCH(bool, utf8);
    QFETCH(QString, value);
    WriteFile(Path(), (utf8 ? "\xEF\xBB\xBF" : "") + QByteArray("[S]\r\nK=") + line + "\r\n");
    QCOMPARE(TIniFile(Path()).ReadString(QStringLiteral("S"), QStringLiteral("K"), {}), value);
}

void TestSettings::writeChangesOnlyItsLine_data()
{
    QTest::addColumn<QByteArray>("before");
    QTest::addColumn<QString>("key"); // in section S
    QTest::addColumn<QString>("value");
    QTest::addColumn<QByteArray>("after");
    // untouched holds a comment and a value whose bytes are not valid GBK. A write must pass them
    // through unchanged rather than decode and re-encode the whole file, as the rows below compare
    // byte for byte.
    const QByteArray untouched = "; \xD5\xC5 note\r\nBad=\x81\x20\xFF\x80\x7F\r\n";
    QTest::newRow("invalid GBK on other lines") << "[S]\r\nK=1\r\n" + untouched + "[T]\r\nEnd=\xD5"
                                                << "K"
                                                << "2"
                                                << "[S]\r\nK=2\r\n" + untouched + "[T]\r\nEnd=\xD5";
    QTest::newRow("new key beside invalid GBK")
        << "[S]\r\n" + untouched + "\r\n[T]\r\nX=\x81"
        << "K"
        << "1"
        << "[S]\r\n" + untouched + "K=1\r\n\r\n[T]\r\nX=\x81";
    // A UTF-8 file keeps its mark and its LF endings, and takes the new value in UTF-8.
    QTest::newRow("byte-order mark and LF stay")
        << QByteArray("\xEF\xBB\xBF; note\n[S]\nK=1\nUnknown=\"x\"\n") << "K"
        << "张三" << QByteArray("\xEF\xBB\xBF; note\n[S]\nK=张三\nUnknown=\"x\"\n");
    // New lines take the file's line ending, so an LF file gets LF lines, for keys and section
    // headers alike.
    QTest::newRow("LF file gets LF lines") << QByteArray("[S]\nA=1\n") << "K"
                                           << "2" << QByteArray("[S]\nA=1\nK=2\n");
    QTest::newRow("new section in an LF file") << QByteArray("[T]\nA=1\n") << "K"
                                               << "2" << QByteArray("[T]\nA=1\n[S]\nK=2\n");
    // When the last line has no ending, one is added before the new key.
    QTest::newRow("no line end at the end") << QByteArray("[S]\r\nA=1") << "K"
                                            << "2" << QByteArray("[S]\r\nA=1\r\nK=2\r\n");
    // A lone CR at the very end counts as a line ending, so rewriting the same value leaves the
    // file unchanged.
    QTest::newRow("CR at the very end ends its line") << QByteArray("[S]\nA=1\r") << "A"
                                                      << "1" << QByteArray("[S]\nA=1\r");
    // A new line after that CR gets LF, like the file's other line.
    QTest::newRow("line after a CR at the very end") << QByteArray("[S]\nA=1\r") << "K"
                                                     << "2" << QByteArray("[S]\nA=1\r\nK=2\n");
    // Leading blanks, the tab before = and the key's own case all stay; only the value after = is
    // replaced.
    QTest::newRow("key's own spelling stays") << QByteArray("[s]\r\n  k\t=  old  \r\n") << "K"
                                              << "new" << QByteArray("[s]\r\n  k\t=new\r\n");
    // Each character GBK cannot hold becomes one ?, and the emoji, two UTF-16 units, also becomes
    // a single ?.
    QTest::newRow("what GBK cannot hold becomes ?") << QByteArray("[S]\r\nK=1\r\n") << "K"
                                                    << QString::fromUtf8("A\xEF\xB8\x8F"
                                                                         "B\xE2\x80\x8B"
                                                                         "C😀张")
                                                    << QByteArray("[S]\r\nK=A?B?C?\xD5\xC5\r\n");
    QTest::newRow("UTF-8 file holds everything")
        << QByteArray("\xEF\xBB\xBF[S]\r\nK=1\r\n") << "K" << QString::fromUtf8("C😀张")
        << QByteArray("\xEF\xBB\xBF[S]\r\nK=C😀张\r\n");
}

void TestSettings::writeChangesOnlyItsLine()
{
    QFETCH(QByteArray, before);
    QFETCH(QString, key);
    QFETCH(QString, value);
    QFETCH(QByteArray, after);
    WriteFile(Path(), before);
    TIniFile(Path()).WriteString(QStringLiteral("S"), key, value);
    QCOMPARE(ReadFile(Path()), after);
    // Reading back gives the value itself in a UTF-8 file, and in a GBK file its GbkRoundTrip
    // form, the text with ? where GBK could not hold a character.
    QCOMPARE(TIniFile(Path()).ReadString(QStringLiteral("S"), key, {}),
             after.startsWith("\xEF\xBB\xBF") ? value : GbkRoundTrip(value));
}

void TestSettings::lineBreakInAValueIsRefused()
{
    const QByteArray before = "[S]\r\nK=1\r\n";
    WriteFile(Path(), before);
    // Each value holds CR, LF or both, which would start a new line or section in the file, so
    // WriteString throws and the file is checked unchanged after every attempt.
    for (const QString& value :
         {QStringLiteral("a\r\n[T]"), QStringLiteral("a\nX=1"), QStringLiteral("a\rb")}) {
        QVERIFY_THROWS_EXCEPTION(Exception, TIniFile(Path()).WriteString(
                                                QStringLiteral("S"), QStringLiteral("K"), value));
        QCOMPARE(ReadFile(Path()), before);
    }
}

void TestSettings::unreadableFileIsNeverWrittenOver_data()
{
    QTest::addColumn<QString>("writer");
    // The four rows name each call that writes the file, and each must refuse in the same way.
    QTest::newRow("lock-type save") << "TOption::Save";
    QTest::newRow("password save") << "TSysOption::Save";
    QTest::newRow("one key") << "TIniFile::WriteString";
    QTest::newRow("key removed") << "TIniFile::DeleteKey";
}

// A file that cannot be read (here: no read permission for its owner) is never written over,
// or every key and section the write does not know of would be lost.
void TestSettings::unreadableFileIsNeverWrittenOver()
{
#ifndef Q_OS_UNIX
    QSKIP("file modes of a Unix file system");
#endif
    QFETCH(QString, writer);
    const QByteArray before = "[SysOption]\r\nPassword=x\r\nAllowedClients=10.0.0.1\r\n"
                              "[DoorlockOption]\r\nDoorLockType=5-RF50\r\n[Site]\r\nNote=1\r\n";
    WriteFile(Path(), before);
    // Owner-write only: the file can be written but not read.
    QFile::setPermissions(Path(), QFile::WriteOwner);
    QString failure;
    // Root could read the file whatever its mode, so the body runs without root's rights;
    // RunUnprivileged returns false when it could not give them up, and the test then skips.
    const bool ran = RunUnprivileged([&] {
        try {
            if (writer == QLatin1String("TOption::Save")) {
                TOption(Path()).Save();
            } else if (writer == QLatin1String("TSysOption::Save")) {
                TSysOption sys(Path());
                sys.SetPassword(QStringLiteral("new"));
                sys.Save();
            } else if (writer == QLatin1String("TIniFile::WriteString")) {
                TIniFile(Path()).WriteString(QStringLiteral("Site"), QStringLiteral("Note"),
                                             QStringLiteral("2"));
            } else {
                TIniFile(Path()).DeleteKey(QStringLiteral("Site"), QStringLiteral("Note"));
            }
        } catch (const Exception& e) {
            // The exception is kept as text so that the checks run after the permissions are
            // restored.
            failure = e.Message();
        }
    });
    // Read permission comes back before any check or the skip, so ReadFile below can read the
    // file.
    QFile::setPermissions(Path(), QFile::ReadOwner | QFile::WriteOwner);
    if (!ran)
        QSKIP("root's rights over files could not be given up");
    // Every writer must fail with the same message and leave every byte as it was.
    QCOMPARE(failure, QStringLiteral("Unable to write to ") + Path());
    QCOMPARE(ReadFile(Path()), before);
}

// A settings file that root saves for the service account's group stays readable by it.
void TestSettings::saveKeepsOwnerAndMode()
{
#ifndef Q_OS_UNIX
    QSKIP("file modes of a Unix file system");
#endif
    WriteFile(Path(), "[DoorlockOption]\r\nDoorLockType=5-RF50\r\n");
    const QFile::Permissions mode = QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup;
    QFile::setPermissions(Path(), mode);
#ifdef Q_OS_UNIX
    if (::geteuid() == 0) // root hands the file to another group, as the package does
        QVERIFY(::chown(QFile::encodeName(Path()).constData(), 0, 65534) == 0);
#endif
    const QFileInfo before(Path());
    TOption option(Path());
    option.Load();
    option.DoorLockType = QStringLiteral("4-T57");
    option.Save();
    const QFileInfo after(Path());
    // ReadUser and WriteUser are masked out because Qt also reports the current user's rights,
    // which match the owner's when the test user owns the file.
    QCOMPARE(after.permissions() & ~QFile::Permissions(QFile::ReadUser | QFile::WriteUser), mode);
    QCOMPARE(after.groupId(), before.groupId());
    QCOMPARE(after.ownerId(), before.ownerId());
    // Save leaves no temporary or backup file beside Option.ini.
    QCOMPARE(QDir(Dir->path()).entryList(QDir::Files), QStringList{QStringLiteral("Option.ini")});
}

// A site that keeps its settings elsewhere and links Option.ini to them keeps the link.
void TestSettings::saveThroughALinkReplacesItsTarget()
{
#ifndef Q_OS_UNIX
    QSKIP("symbolic links of a Unix file system");
#endif
    const QString target = Dir->filePath(QStringLiteral("site.ini"));
    WriteFile(target, "[DoorlockOption]\r\nDoorLockType=5-RF50\r\n");
    QVERIFY(QFile::link(target, Path()));
    TOption option(Path());
    option.Load();
    QCOMPARE(option.DoorLockType, QStringLiteral("5-RF50"));
    option.DoorLockType = QStringLiteral("4-T57");
    option.Save();
    // Save writes through the link: Option.ini stays a link and the target file gets the new
    // value.
    QVERIFY(QFileInfo(Path()).isSymLink());
    QVERIFY(ReadFile(target).contains("DoorLockType=4-T57\r\n"));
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
    // The stored form is the scheme name, the 100000 iterations, a 16-byte salt and a 32-byte key,
    // both in lower-case hex, joined by $.
    QVERIFY(sys.Password.contains(QRegularExpression(
        QStringLiteral("^pbkdf2-sha256\\$100000\\$[0-9a-f]{32}\\$[0-9a-f]{64}$"))));
    // CheckPassword compares the entry exactly: case and blanks count.
    QCOMPARE(sys.CheckPassword(entry), accepted);
}

void TestSettings::plainPasswordIsHashedAtNextSave()
{
    WriteFile(Path(), "[SysOption]\r\nPassword=1234\r\n");
    TSysOption sys(Path());
    sys.Load();
    // A plain password in the file is still accepted when checked.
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
    // A plain or hashed InitialAdminPassword counts as the password when Password is absent; a
    // Password key, even an empty one, takes precedence.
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

void TestSettings::initialAdminPasswordLeavesWithTheFirstSave()
{
    // The same key in another section, spelled in lower case, must survive the save.
    WriteFile(Path(), "[SysOption]\r\nInitialAdminPassword=abc\r\nDoorlockPortNo=9000\r\n"
                      "[Site]\r\ninitialadminpassword=kept\r\n");
    TSysOption sys(Path());
    sys.Load();
    QVERIFY(sys.CheckPassword(QStringLiteral("abc")));
    QVERIFY(!ReadFile(Path()).contains("pbkdf2")); // a check alone writes nothing here
    sys.SetPassword(QStringLiteral("new one"));
    sys.Save();
    const QByteArray saved = ReadFile(Path());
    // Once a Password is saved, InitialAdminPassword is removed from SysOption.
    QVERIFY2(!saved.contains("InitialAdminPassword"), saved.constData());
    QVERIFY(saved.contains("initialadminpassword=kept")); // another section's key
    TSysOption reloaded(Path());
    reloaded.Load();
    QVERIFY(reloaded.CheckPassword(QStringLiteral("new one")));
    QVERIFY(!reloaded.CheckPassword(QStringLiteral("abc")));
}

void TestSettings::plainPasswordIsHashedWhenFirstChecked_data()
{
    QTest::addColumn<QString>("entry");
    QTest::addColumn<bool>("writable");
    QTest::addColumn<bool>("hashed"); // the file holds the hashed form afterwards
    QTest::newRow("right entry") << "1234" << true << true;
    QTest::newRow("wrong entry") << "4321" << true << false;
    QTest::newRow("right entry, read-only file") << "1234" << false << false;
}

void TestSettings::plainPasswordIsHashedWhenFirstChecked()
{
    QFETCH(QString, entry);
    QFETCH(bool, writable);
    QFETCH(bool, hashed);
    // X's value is not valid GBK, so rewriting the Password line must keep the other lines' bytes.
    const QByteArray before = "; site settings\r\n[SysOption]\r\nPassword=1234\r\nX=\x81\r\n";
    WriteFile(Path(), before);
    if (!writable)
        QFile::setPermissions(Path(), QFile::ReadOwner);
    TSysOption sys(Path());
    sys.Load();
    // CheckPassword gives the same answer whether or not the file can be written; only the file's
    // state afterwards differs between rows.
    QCOMPARE(sys.CheckPassword(entry), entry == QLatin1String("1234"));
    const QByteArray after = ReadFile(Path());
    if (!hashed) {
        // A wrong entry or a read-only file leaves every byte as it was, and in the read-only case
        // the check still succeeds.
        QCOMPARE(after, before);
        return;
    }
    QVERIFY(after.startsWith("; site settings\r\n[SysOption]\r\nPassword=pbkdf2-sha256$100000$"));
    QVERIFY(after.endsWith("\r\nX=\x81\r\n"));
    // A second check against the now hashed form succeeds and writes nothing more.
    QVERIFY(sys.CheckPassword(QStringLiteral("1234")));
    QCOMPARE(ReadFile(Path()), after); // hashed once
    TSysOption reloaded(Path());
    reloaded.Load();
    QVERIFY(reloaded.CheckPassword(QStringLiteral("1234")));
}

QTEST_GUILESS_MAIN(TestSettings)
#include "tst_settings.moc"
