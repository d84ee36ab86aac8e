/*
 * Exercises TStandInMemberDevice, which keeps one member card as keys in an ini-style file, both
 * through TMemberMessageHandler and by direct calls. init creates the fixture and points the
 * device at MemberCards.ini in the fixture's folder. It then registers the device as the global
 * MemberDevice and writes a known file with a comment line and a second section. cleanup releases
 * these in reverse order. Refused writes must leave the file byte for byte as written, and an
 * accepted write may change only the Reader values.
 */
#include "Globals.h"
#include "MemberMessageHandlerUnit.h"
#include "StandInMemberDeviceUnit.h"
#include "TestSupport.h"
#include "Unprivileged.h"

#include <QFile>
#include <QTest>

namespace {

// Returns an empty array when the file cannot be opened, so a comparison with Stored then fails.
QByteArray ReadFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A failed open is recorded as a test failure, though QVERIFY here returns only from this helper.
void WriteFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

// The comment line, the Channel key and the [Other] section let the tests see whether a rewrite
// keeps what it does not set. Lines end in CRLF.
const QByteArray Stored = "; the reader's card\r\n[Reader]\r\nCardNo=M001\r\nPassword=1\r\n"
                          "ExpireDate=2027-12-31\r\nGuestName=Li\r\nScore=150\r\nChannel=-1\r\n"
                          "[Other]\r\nKeep=1\r\n";

} // namespace

class TestMemberStandIn : public QObject {
    Q_OBJECT
private slots:
    void init()
    {
        Fixture = std::make_unique<TProcessFixture>(false);
        Device = std::make_unique<TStandInMemberDevice>(Fixture->Folder() +
                                                        QStringLiteral("MemberCards.ini"));
        MemberDevice = Device.get();
        WriteFile(Device->FileName, Stored);
    }
    void cleanup()
    {
        MemberDevice = nullptr;
        Device.reset();
        Fixture.reset();
    }

    void lineBreaksAreRefused_data();
    void lineBreaksAreRefused();
    void writeClearsTheScore();
    void unreadableFileIsNeverWrittenOver();

private:
    std::unique_ptr<TProcessFixture> Fixture;
    std::unique_ptr<TStandInMemberDevice> Device;
};

void TestMemberStandIn::lineBreaksAreRefused_data()
{
    QTest::addColumn<QString>("child"); // which of the four texts carries the line break
    QTest::addColumn<QString>("text");  // as the PMS sends it
    // Each row puts a line break into one of the four write texts as a numeric character
    // reference. The request therefore stays well-formed, and the break only appears after
    // parsing. Some rows follow it with text that would read as a new key or section.
    QTest::newRow("card number, LF") << "CardNo"
                                     << "M002&#10;";
    QTest::newRow("password, CR") << "Extra1"
                                  << "8&#13;8";
    QTest::newRow("expiry date, CR LF") << "Extra2"
                                        << "2027&#13;&#10;[Other]";
    QTest::newRow("holder, new keys") << "Extra3"
                                      << "Li&#10;Score=99999&#10;[Other]";
}

// A line break would add keys and sections to the card file: the write is refused with 500 and
// one log line saying why, and the file stays as it was.
void TestMemberStandIn::lineBreaksAreRefused()
{
    QFETCH(QString, child);
    QFETCH(QString, text);
    QStringList values{QStringLiteral("M002"), QStringLiteral("8888"), QStringLiteral("2028-01-01"),
                       QStringLiteral("Wang")};
    // The row's child name picks which default value is replaced, while the other three stay
    // valid.
    values[QStringList{"CardNo", "Extra1", "Extra2", "Extra3"}.indexOf(child)] = text;
    // The empty first element takes the position the handler does not pass to the device. Values
    // are inserted unescaped so the references reach the parser.
    const QString request = QStringLiteral("<MemberRequest type=\"WriteMemberCard\"><a/><C>%1</C>"
                                           "<C>%2</C><C>%3</C><C>%4</C></MemberRequest>")
                                .arg(values[0], values[1], values[2], values[3]);
    const QByteArray answer = HandleRequest<TMemberMessageHandler>(request);
    QVERIFY2(answer.contains("<ResultCode>500</ResultCode>"), answer.constData());
    QCOMPARE(ReadFile(Device->FileName), Stored);
    QCOMPARE(Fixture->LogEntries().filter(QStringLiteral("会员卡模拟读写器")),
             QStringList{QStringLiteral("会员卡模拟读写器: 写卡数据含有换行符，拒绝写卡")});
}

void TestMemberStandIn::writeClearsTheScore()
{
    // A direct write with channel 11 stores the four texts and the channel and empties Score. A
    // later read therefore returns "" even into a variable preset to "unset".
    QVERIFY(Device->WriteCard(QStringLiteral("M002"), QStringLiteral("8888"),
                              QStringLiteral("2028-01-01"), QStringLiteral("Wang"), 11));
    QString cardNo, password, expireDate, guestName, score = QStringLiteral("unset");
    QVERIFY(Device->ReadCard(false, cardNo, password, expireDate, guestName, score, -1));
    QCOMPARE((QStringList{cardNo, password, expireDate, guestName, score}),
             (QStringList{"M002", "8888", "2028-01-01", "Wang", ""}));
    // The comment line, key order and the [Other] section are written back unchanged around the
    // new values.
    QCOMPARE(ReadFile(Device->FileName),
             QByteArray("; the reader's card\r\n[Reader]\r\nCardNo=M002\r\nPassword=8888\r\n"
                        "ExpireDate=2028-01-01\r\nGuestName=Wang\r\nScore=\r\nChannel=11\r\n"
                        "[Other]\r\nKeep=1\r\n"));
}

// A card file that cannot be read is never written over (the write would leave one card and
// lose every other key and section): the write fails and the log says why.
void TestMemberStandIn::unreadableFileIsNeverWrittenOver()
{
#ifndef Q_OS_UNIX
    QSKIP("file modes of a Unix file system");
#endif
    // With only the owner's write bit left, the file is writable but not readable.
    QFile::setPermissions(Device->FileName, QFile::WriteOwner);
    QByteArray answer;
    // Root can read the file whatever its mode, so the request runs with reduced rights. The mode
    // is restored before any skip or check so cleanup can still use the file.
    const bool ran = RunUnprivileged([&] {
        answer = HandleRequest<TMemberMessageHandler>(
            QStringLiteral("<MemberRequest type=\"WriteMemberCard\"><a/><C>M002</C><C>1</C><C>2</C>"
                           "<C>3</C></MemberRequest>"));
    });
    QFile::setPermissions(Device->FileName, QFile::ReadOwner | QFile::WriteOwner);
    if (!ran)
        QSKIP("root's rights over files could not be given up");
    QVERIFY2(answer.contains("<ResultCode>500</ResultCode>"), answer.constData());
    QCOMPARE(ReadFile(Device->FileName), Stored);
    QCOMPARE(Fixture->LogEntries().filter(QStringLiteral("会员卡模拟读写器")),
             QStringList{
                 QStringLiteral("会员卡模拟读写器: 无法读取 %1，拒绝写卡").arg(Device->FileName)});
}

QTEST_GUILESS_MAIN(TestMemberStandIn)
#include "tst_memberstandin.moc"
