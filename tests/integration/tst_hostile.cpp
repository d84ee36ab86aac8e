#include "ServiceProcess.h"
#include "TestSupport.h"

#include <QFile>
#include <QRegularExpression>
#include <QTest>
#include <memory>

namespace {

const QString EraseCard = QStringLiteral("<DoorRequest type=\"EraseCard\"/>");
const QByteArray Erased =
    Frame(DoorResponse(QStringLiteral("200"), QStringLiteral("注销卡成功 "), 0));

enum TOutcome {
    Dropped,        // no answer at all
    Issued,         // "200" and a card number
    ErasedCard,     // the EraseCard answer
    DroppedOrIssued // either, as the XML reader treats a DTD; never anything else
};

// An IssueCard request whose field at a position (1 to 10) carries the given bytes.
QByteArray IssueCard(int position = 0, const QByteArray& value = QByteArray(),
                     const QByteArray& prolog = QByteArray())
{
    QList<QByteArray> fields = {"R001",       "A",        "3",          "301",      "张三",
                                "2008-05-01", "14:00:00", "2008-05-03", "12:00:00", "False"};
    if (position >= 1)
        fields[position - 1] = value;
    QByteArray request = prolog + "<DoorRequest type=\"IssueCard\"><RequestID/>";
    for (int i = 0; i < fields.size(); ++i)
        request += "<F" + QByteArray::number(i + 1) + ">" + fields[i] + "</F" +
                   QByteArray::number(i + 1) + ">";
    return request + "</DoorRequest>";
}

QByteArray Terminated(const QByteArray& request)
{
    return request + QByteArray(1, '\0');
}

// Elements nested as deep as the frame allows around the given text.
QByteArray Nested(const QByteArray& inner, int room)
{
    const int depth = (room - int(inner.size())) / 7; // "<b>" and "</b>"
    return QByteArray("<b>").repeated(depth) + inner + QByteArray("</b>").repeated(depth);
}

const QByteArray BillionLaughs =
    "<!DOCTYPE DoorRequest [<!ENTITY lol \"lol\">"
    "<!ENTITY lol1 \"&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;\">"
    "<!ENTITY lol2 \"&lol1;&lol1;&lol1;&lol1;&lol1;&lol1;&lol1;&lol1;&lol1;&lol1;\">"
    "<!ENTITY lol3 \"&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;\">"
    "<!ENTITY lol4 \"&lol3;&lol3;&lol3;&lol3;&lol3;&lol3;&lol3;&lol3;&lol3;&lol3;\">"
    "<!ENTITY lol5 \"&lol4;&lol4;&lol4;&lol4;&lol4;&lol4;&lol4;&lol4;&lol4;&lol4;\">"
    "<!ENTITY lol6 \"&lol5;&lol5;&lol5;&lol5;&lol5;&lol5;&lol5;&lol5;&lol5;&lol5;\">"
    "<!ENTITY lol7 \"&lol6;&lol6;&lol6;&lol6;&lol6;&lol6;&lol6;&lol6;&lol6;&lol6;\">"
    "<!ENTITY lol8 \"&lol7;&lol7;&lol7;&lol7;&lol7;&lol7;&lol7;&lol7;&lol7;&lol7;\">"
    "<!ENTITY lol9 \"&lol8;&lol8;&lol8;&lol8;&lol8;&lol8;&lol8;&lol8;&lol8;&lol8;\">"
    "]>";
const QByteArray ExternalEntity =
    "<!DOCTYPE DoorRequest [<!ENTITY xxe SYSTEM \"file:///etc/passwd\">]>";
const QByteArray ExternalParameterEntity =
    "<!DOCTYPE DoorRequest [<!ENTITY % xxe SYSTEM \"file:///etc/passwd\"> %xxe;]>";

// Characters at the edges of GBK: the first and the last double-byte character, the euro sign
// (a single byte in code page 936), a private-use character, and two that GBK cannot hold.
const QByteArray GbkEdges = QString::fromUtf8("丂\uFA29€\uE5E5😀\uFFFD").toUtf8();

// Byte sequences that are not UTF-8, several of them GBK bytes sent raw.
const QList<QByteArray> NotUtf8 = {"\xC3",         "\xFF",     "\x80",     "\xC0\xAF",
                                   "\xED\xA0\x80", "\x81\x40", "\xFE\xFE", "\xD5\xC5\xC8\xFD"};

} // namespace

// Whatever a peer sends, the service answers or drops it as the protocol says and goes on
// serving: one service takes the whole table, and an ordinary request follows every row.
class TestHostile : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void hostileRequests_data();
    void hostileRequests();

private:
    std::unique_ptr<TServiceProcess> Service;
};

void TestHostile::initTestCase()
{
    Service = std::make_unique<TServiceProcess>(TServiceProcess::TOptions{
        "[SysOption]\r\nRequestTimeoutSeconds=5\r\n[DoorlockOption]\r\nSaveDoorlockRecord=1\r\n",
        true, true, 0});
    QVERIFY(Service->Start());
}

void TestHostile::cleanupTestCase()
{
    QCOMPARE(Service->Stop(), 0);
    // No entity was expanded and no file was read into a card, the journal or the log.
    QStringList seen = Service->LogEntries();
    seen +=
        TableRows(Service->Folder() + QStringLiteral("Client.mdb"),
                  QStringLiteral("select RegisterId, RoomNo, GuestName from T_IssueCardRecord"));
    seen += Service->ReadSimulator(QStringLiteral("Last"), QStringLiteral("Room"));
    for (const QString& text : seen) {
        QVERIFY2(!text.contains(QLatin1String("lollol")), qPrintable(text.left(200)));
        QVERIFY2(!text.contains(QLatin1String("root:")), qPrintable(text.left(200)));
    }
}

void TestHostile::hostileRequests_data()
{
    QTest::addColumn<QByteArray>("sent");
    QTest::addColumn<int>("outcome");

    const int max = 16384;
    QTest::newRow("16 MB without 0x00") << QByteArray(16 << 20, 'x') << int(Dropped);
    QTest::newRow("16385 bytes, then 0x00") << Terminated(QByteArray(max + 1, 'x')) << int(Dropped);
    QTest::newRow("many 0x00") << QByteArray(100000, '\0') << int(Dropped);
    QTest::newRow("0x00 before a request")
        << QByteArray(1, '\0') + Terminated(EraseCard.toUtf8()) << int(Dropped);
    QTest::newRow("0x00 inside the document")
        << Terminated("<DoorRequest type=\"EraseCard\">" + QByteArray(1, '\0') + "</DoorRequest>")
        << int(Dropped);

    const QByteArray eraseOpen = "<DoorRequest type=\"EraseCard\">";
    const QByteArray eraseClose = "</DoorRequest>";
    QTest::newRow("nested as deep as the frame allows")
        << Terminated(eraseOpen + Nested("x", max - eraseOpen.size() - eraseClose.size()) +
                      eraseClose)
        << int(ErasedCard);
    const QByteArray room = IssueCard(4, "301");
    QTest::newRow("room number nested as deep as the frame allows")
        << Terminated(IssueCard(4, Nested("301", max - room.size() + 3))) << int(Issued);

    QTest::newRow("billion laughs")
        << Terminated(IssueCard(5, "&lol9;", BillionLaughs)) << int(DroppedOrIssued);
    QTest::newRow("external entity")
        << Terminated(IssueCard(4, "&xxe;", ExternalEntity)) << int(DroppedOrIssued);
    QTest::newRow("external parameter entity")
        << Terminated(IssueCard(4, "301", ExternalParameterEntity)) << int(DroppedOrIssued);

    const QList<QByteArray> names = {"RegisterId",   "BuildingCode", "FloorCode",   "RoomNo",
                                     "GuestName",    "CheckInDate",  "CheckInTime", "CheckOutDate",
                                     "CheckOutTime", "IsCopy"};
    for (int position = 1; position <= 10; ++position) {
        const QByteArray name = names[position - 1];
        const bool isTime = position >= 6 && position <= 9;
        if (position <= 5) {
            // As long as the frame allows, in Chinese (three bytes each) and ASCII.
            const int room = max - int(IssueCard(position, "").size());
            const QByteArray value =
                QByteArray("张").repeated(room / 3) + QByteArray(room % 3, 'x');
            QTest::newRow("largest " + name)
                << Terminated(IssueCard(position, value)) << int(Issued);
        }
        const QByteArray bad = NotUtf8[(position - 1) % NotUtf8.size()];
        QTest::newRow("not UTF-8 in " + name)
            << Terminated(IssueCard(position, "1" + bad + "1")) << int(Dropped);
        QTest::newRow("GBK edges in " + name)
            << Terminated(IssueCard(position, GbkEdges)) << int(isTime ? Dropped : Issued);
    }
}

void TestHostile::hostileRequests()
{
    QFETCH(QByteArray, sent);
    QFETCH(int, outcome);
    const QByteArray answer = Service->Exchange(sent);
    QVERIFY(!answer.isNull());
    static const QRegularExpression issued(QStringLiteral(
        "^<DoorResponse><RequestID></RequestID><ResultCode>200</ResultCode><ResultMessage>发卡成功"
        "</ResultMessage><CardNo>[1-9][0-9]*</CardNo></DoorResponse>\\x{0}$"));
    const bool isIssued = issued.match(QString::fromUtf8(answer)).hasMatch();
    switch (outcome) {
    case Dropped:
        QCOMPARE(answer, QByteArray(""));
        break;
    case Issued:
        QVERIFY2(isIssued, answer.left(300).constData());
        break;
    case ErasedCard:
        QCOMPARE(answer, Erased);
        break;
    case DroppedOrIssued:
        QVERIFY2(answer.isEmpty() || isIssued, answer.left(300).constData());
        break;
    }
    // And the next PMS is served as ever.
    QCOMPARE(Service->Exchange(Frame(EraseCard)), Erased);
}

QTEST_GUILESS_MAIN(TestHostile)
#include "tst_hostile.moc"
