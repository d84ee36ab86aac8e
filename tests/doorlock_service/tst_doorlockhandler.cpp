/*
 * Tests TDoorlockMessageHandler, which reads one XML request, drives the global Doorlock device
 * and answers with a framed response. Most tests call HandleRequest directly with a TFakeDoorlock.
 * The fake records each call as a pipe-separated line and returns Device.Result; the tests then
 * compare the frame, the fixture's log, those call lines and the T_IssueCardRecord and T_Room
 * tables. Per-test SysOption flags switch the room store (UseNativeDoorlockDb) and the journal
 * (SaveDoorlockRecord) on or off and set the two delays, while Clock::SetFixedNow pins the issue
 * time. The last tests use real threads and a listening TConnectionService to check that
 * EncoderTurn serves waiting requests in arrival order.
 */
#include "Clock.h"
#include "ConnectionServiceUnit.h"
#include "DoorlockMessageHandlerUnit.h"
#include "DoorlockRecordManagerUnit.h"
#include "EncoderTurnUnit.h"
#include "Error.h"
#include "Globals.h"
#include "PostgresServer.h"
#include "SysOptionUnit.h"
#include "TestSupport.h"

#include <QScopeGuard>
#include <QTcpSocket>
#include <QTest>
#include <limits>
#include <thread>
#include <vector>

namespace {

// Builds an IssueCard request with eleven children in which type, room, copy flag and check-in
// time can be varied. arg fills %1 to %4 by number, so %4 may appear before %3 in the text.
QString IssueRequest(const QString& type = QStringLiteral("IssueCard"),
                     const QString& room = QStringLiteral("301"),
                     const QString& copy = QStringLiteral("False"),
                     const QString& checkInTime = QStringLiteral("14:00:00"))
{
    return QStringLiteral(
               "<Request "
               "type=\"%1\"><RequestID/><RegisterId>R001</RegisterId><BuildingCode>A</BuildingCode>"
               "<FloorCode>3</FloorCode><RoomNo>%2</RoomNo><GuestName>张三</GuestName>"
               "<CheckInDate>2008-05-01</CheckInDate><CheckInTime>%4</CheckInTime>"
               "<CheckOutDate>2008-05-03</CheckOutDate><CheckOutTime>12:00:00</CheckOutTime>"
               "<IsCopy>%3</IsCopy></Request>")
        .arg(type, room, copy, checkInTime);
}

QString Response(const QString& code, const QString& message, qint64 cardNo)
{
    // The expected responses are produced by the same DoorResponse, and tests wrap them in Frame
    // just as the handler's output is framed.
    return DoorResponse(code, message, cardNo);
}

QDateTime At(const char* text)
{
    return Clock::ParseDateTime(QString::fromLatin1(text));
}

// One PMS exchange over TCP: the frame sent, then everything read until the server closes.
QByteArray Exchange(quint16 port, const QByteArray& frame)
{
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    if (!socket.waitForConnected(5000))
        return {};
    socket.write(frame);
    socket.waitForBytesWritten(5000);
    QByteArray answer;
    // Reading stops when the server closes or nothing arrives for 30 s. The final readAll picks up
    // bytes that came with the close.
    while (socket.waitForReadyRead(30000))
        answer += socket.readAll();
    return answer + socket.readAll();
}

} // namespace

class TestDoorlockHandler : public QObject {
    Q_OBJECT
private slots:
    void initTestCase()
    {
        // Without PostgreSQL support Server stays null, and the postgresql row of
        // issuingRulesWorkedExample skips before it is dereferenced.
        if (!TPostgresServer::Supported())
            return; // the rows on a server are left out
        Server = std::make_unique<TPostgresServer>();
        QVERIFY2(Server->Error.isEmpty(), qPrintable(Server->Error));
    }
    void cleanupTestCase() { Server.reset(); }
    void init()
    {
        // Device is a member kept across tests, so its recorded calls and result are reset here,
        // and the global Doorlock is pointed back at it after tests that replace it.
        Fixture = std::make_unique<TProcessFixture>();
        Doorlock = &Device;
        Device.Calls.clear();
        Device.Result = true;
    }
    void cleanup() { Fixture.reset(); }

    void issueCardWorkedExample();
    void eraseCardFailureWorkedExample();
    void readCard_data();
    void readCard();
    void issuingRulesWorkedExample_data();
    void issuingRulesWorkedExample();
    void delaysAtTheLimitsOfASetting();
    void oneCommitPerCard();
    void copyForRoomWithoutReadableTime_data();
    void copyForRoomWithoutReadableTime();
    void malformedRequestsGetNoResponse_data();
    void malformedRequestsGetNoResponse();
    void notWellFormedRequestsAreNeverActedOn_data();
    void notWellFormedRequestsAreNeverActedOn();
    void wellFormedFormsAreServed_data();
    void wellFormedFormsAreServed();
    void datesAndTimesAsThePmsWritesThem_data();
    void datesAndTimesAsThePmsWritesThem();
    void unknownTypesGetNoResponseButTheClosingLine_data();
    void unknownTypesGetNoResponseButTheClosingLine();
    void copyFlag_data();
    void copyFlag();
    void noDeviceAnswers500AndStillJournals();
    void failedCopyForNewRoomStillAddsTheRoom();
    void missingStoreLogsEachOperation();
    void gbkRoundTripBeforeLogging();
    void lostPeerIsNoError();
    void concurrentIssuesForOneRoom();
    void waitingRequestsAreServedInArrivalOrder();
    void nobodyOvertakesAWaitingRequest();

private:
    QByteArray Handle(const QString& request, bool* threw = nullptr)
    {
        // When threw is given, it reports whether handling threw; an exception yields no answer
        // bytes.
        return HandleRequest<TDoorlockMessageHandler>(request, threw);
    }
    QStringList Journal() const
    {
        // Rows come back pipe-joined in the selected column order and sorted by Id, so last() is
        // the newest journal row.
        return TableRows(
            Fixture->Store(),
            QStringLiteral(
                "select RegisterId, CardNo, RoomNo, CardType, LastCheckInTime, CheckInTime, "
                "CheckOutTime, IsCopy, GuestName, OpratingTime from T_IssueCardRecord order by "
                "Id"));
    }
    QStringList Rooms() const
    {
        return TableRows(
            Fixture->Store(),
            QStringLiteral("select RoomNo, LastCheckInTime from T_Room order by RoomNo"));
    }

    std::unique_ptr<TProcessFixture> Fixture;
    TFakeDoorlock Device;
    std::unique_ptr<TPostgresServer> Server;
};

// With IsCopy False the call is marked new. Each start and end time is the request's date and time
// joined, and the time is given twice.
void TestDoorlockHandler::issueCardWorkedExample()
{
    const QString request = IssueRequest();
    QCOMPARE(Handle(request),
             Frame(Response(QStringLiteral("200"), QStringLiteral("发卡成功"), 12345678)));
    QCOMPARE(Fixture->LogEntries(),
             QStringList({QStringLiteral("收到消息: \r\n") + request, QStringLiteral("执行操作->"),
                          QStringLiteral("device: WriteCard"), QStringLiteral("房间(301)发卡成功"),
                          QStringLiteral("完成一次操作")}));
    QCOMPARE(Device.Calls,
             QStringList{QStringLiteral(
                 "WriteCard|R001|A|3|301|张三|2008-05-01 14:00:00|"
                 "2008-05-01 14:00:00|2008-05-03 12:00:00|2008-05-03 12:00:00|new|0")});
}

void TestDoorlockHandler::eraseCardFailureWorkedExample()
{
    Device.Result = false;
    const QByteArray sent = Handle(QStringLiteral("<x type=\"EraseCard\"/>"));
    QCOMPARE(sent, Frame(Response(QStringLiteral("500"), QStringLiteral("注销卡失败 "), 0)));
    // mid(2) skips the received message and the start marker, which are the same for every
    // request.
    QCOMPARE(Fixture->LogEntries().mid(2),
             (QStringList{QStringLiteral("device: EraseCard"), QStringLiteral("注销卡失败"),
                          QStringLiteral("完成一次操作")}));
    // The EraseCard messages end with a blank both on failure and on success, and carry card
    // number 0.
    Device.Result = true;
    QCOMPARE(Handle(QStringLiteral("<x type=\"EraseCard\"/>")),
             Frame(Response(QStringLiteral("200"), QStringLiteral("注销卡成功 "), 0)));
}

void TestDoorlockHandler::readCard_data()
{
    QTest::addColumn<bool>("result");
    QTest::addColumn<QString>("response");
    QTest::addColumn<QString>("logLine");
    // Only a successful read puts the card number into both the response and the log line.
    QTest::newRow("read") << true
                          << Response(QStringLiteral("200"), QStringLiteral("读卡成功"), 12345678)
                          << QStringLiteral("读卡成功，卡号为：12345678");
    QTest::newRow("not read") << false
                              << Response(QStringLiteral("500"), QStringLiteral("读卡失败"), 0)
                              << QStringLiteral("读卡失败");
}

void TestDoorlockHandler::readCard()
{
    QFETCH(bool, result);
    QFETCH(QString, response);
    QFETCH(QString, logLine);
    Device.Result = result;
    // For ReadCard the root element's name and its children play no part.
    QCOMPARE(Handle(QStringLiteral("<DoorRequest type=\"ReadCard\"><Anything/></DoorRequest>")),
             Frame(response));
    QCOMPARE(Device.Calls, QStringList{QStringLiteral("ReadCard|0")});
    QCOMPARE(Fixture->LogEntries().mid(1),
             (QStringList{QStringLiteral("执行操作->"), QStringLiteral("device: ReadCard"), logLine,
                          QStringLiteral("完成一次操作")}));
}

// The same rules with Client.mdb and with a central journal on a PostgreSQL server.
void TestDoorlockHandler::issuingRulesWorkedExample_data()
{
    QTest::addColumn<bool>("server");
    QTest::newRow("Client.mdb") << false;
    QTest::newRow("postgresql") << true;
}

// Option.ini may hold any integer as a delay: the smallest one, negated, is one past the
// largest, and the card's times must still be the request's moved by that many minutes.
void TestDoorlockHandler::delaysAtTheLimitsOfASetting()
{
    // DelayMinutes is taken off the start and DelayMinutes2 is added to the end, so INT_MIN moves
    // the start 2^31 minutes later. That value does not fit in an int once negated.
    SysOption->DelayMinutes = std::numeric_limits<int>::min();
    SysOption->DelayMinutes2 = std::numeric_limits<int>::max();
    Handle(IssueRequest());
    // 2^31 minutes are 1491308 days and 128 minutes.
    const QString days = QDate(2008, 5, 1).addDays(1491308).toString(QStringLiteral("yyyy-MM-dd"));
    // The 128 minutes move 14:00 to 16:08, on the day 1491308 days after the check-in date.
    const QString start = days + QStringLiteral(" 16:08:00");
    // INT_MAX is one minute less than 2^31, so the end gains 1491308 days and 127 minutes: 12:00
    // becomes 14:07.
    const QString end = QDate(2008, 5, 3).addDays(1491308).toString(QStringLiteral("yyyy-MM-dd")) +
                        QStringLiteral(" 14:07:00");
    QCOMPARE(Device.Calls.takeLast(),
             QStringLiteral("WriteCard|R001|A|3|301|张三|%1|%1|%2|%2|new|0").arg(start, end));
}

void TestDoorlockHandler::issuingRulesWorkedExample()
{
    QFETCH(bool, server);
    if (server && !TPostgresServer::Supported())
        QSKIP("no PostgreSQL server on this platform");
    if (server) {
        // CreateDatabase returns an empty string on failure, with the reason in Server->Error;
        // UseServer then moves the journal to that database.
        const QString connection = Server->CreateDatabase();
        QVERIFY2(!connection.isEmpty(), qPrintable(Server->Error));
        Fixture->UseServer(connection);
        QVERIFY(DoorlockRecordManager->IsOpen());
    }
    SysOption->DelayMinutes = 10;
    SysOption->DelayMinutes2 = 30;
    SysOption->SaveDoorlockRecord = true;

    // Store off: the card runs from the request less and plus the delays.
    Clock::SetFixedNow(At("2008-05-01 15:00:00"));
    // With the store off, the start is the request's 14:00 less 10 minutes, 13:50, and the end is
    // 12:00 plus 30, 12:30. The journal's RoomNo is building, floor and room joined, "A3301", and
    // OpratingTime is the fixed now.
    Handle(IssueRequest());
    QCOMPARE(Device.Calls.takeLast(),
             QStringLiteral("WriteCard|R001|A|3|301|张三|2008-05-01 13:50:00|2008-05-01 13:50:00|"
                            "2008-05-03 12:30:00|2008-05-03 12:30:00|new|0"));
    QCOMPARE(Journal().last(),
             QStringLiteral("R001|12345678|A3301|1|2008-05-01 13:50:00|2008-05-01 13:50:00|"
                            "2008-05-03 12:30:00|0|张三|2008-05-01 15:00:00"));
    QCOMPARE(Rooms(), QStringList());

    // Store on, new card: from the issue time less the delay, remembered for the room.
    SysOption->UseNativeDoorlockDb = true;
    Clock::SetFixedNow(At("2008-05-01 15:07:23"));
    // With the store on, a new card ignores the request's start: 15:07:23 less 10 minutes gives
    // 14:57:23, which becomes the room's time. The journal's CheckInTime column still holds the
    // request less the delay, 13:50.
    Handle(IssueRequest());
    QCOMPARE(Device.Calls.takeLast(),
             QStringLiteral("WriteCard|R001|A|3|301|张三|2008-05-01 14:57:23|2008-05-01 14:57:23|"
                            "2008-05-03 12:30:00|2008-05-03 12:30:00|new|0"));
    QCOMPARE(Rooms(), QStringList{QStringLiteral("A3301|2008-05-01 14:57:23")});
    QCOMPARE(Journal().last(),
             QStringLiteral("R001|12345678|A3301|1|2008-05-01 14:57:23|2008-05-01 13:50:00|"
                            "2008-05-03 12:30:00|0|张三|2008-05-01 15:07:23"));

    // Store on, copy card the next morning: the same start, the stored time unchanged.
    Clock::SetFixedNow(At("2008-05-02 09:00:00"));
    // Now less the delay would be 08:50, but a copy takes the stored 14:57:23, and the room row is
    // not rewritten. IsCopy is 1 in the journal.
    Handle(
        IssueRequest(QStringLiteral("IssueCard"), QStringLiteral("301"), QStringLiteral("True")));
    QCOMPARE(Device.Calls.takeLast(),
             QStringLiteral("WriteCard|R001|A|3|301|张三|2008-05-01 14:57:23|2008-05-01 14:57:23|"
                            "2008-05-03 12:30:00|2008-05-03 12:30:00|copy|0"));
    QCOMPARE(Rooms(), QStringList{QStringLiteral("A3301|2008-05-01 14:57:23")});
    QCOMPARE(Journal().last(),
             QStringLiteral("R001|12345678|A3301|1|2008-05-01 14:57:23|2008-05-01 13:50:00|"
                            "2008-05-03 12:30:00|1|张三|2008-05-02 09:00:00"));

    // Store on, copy card for a room without a stored time: added before the write.
    Clock::SetFixedNow(At("2008-05-01 16:00:00"));
    // With no stored time for 302, the start is 16:00 less 10, 15:50. The new-room log line comes
    // before the device call, so the room is added first.
    Handle(
        IssueRequest(QStringLiteral("IssueCard"), QStringLiteral("302"), QStringLiteral("True")));
    QCOMPARE(Device.Calls.takeLast(),
             QStringLiteral("WriteCard|R001|A|3|302|张三|2008-05-01 15:50:00|2008-05-01 15:50:00|"
                            "2008-05-03 12:30:00|2008-05-03 12:30:00|copy|0"));
    QCOMPARE(Rooms(), (QStringList{QStringLiteral("A3301|2008-05-01 14:57:23"),
                                   QStringLiteral("A3302|2008-05-01 15:50:00")}));
    const QStringList log = Fixture->LogEntries();
    QCOMPARE(log.mid(log.size() - 4),
             (QStringList{QStringLiteral("新建房间A3302"), QStringLiteral("device: WriteCard"),
                          QStringLiteral("房间(302)发卡成功"), QStringLiteral("完成一次操作")}));
    // One journal row for each of the four requests, new cards and copies alike.
    QCOMPARE(Journal().size(), 4);
}

// The room's time and the journal row of one card are committed together: one sync to disk
// per card, whatever the card.
void TestDoorlockHandler::oneCommitPerCard()
{
    SysOption->UseNativeDoorlockDb = true;
    SysOption->SaveDoorlockRecord = true;
    const QString path = Fixture->DatabasePath();
    // WalCommits counts the commits recorded for the database file, so each request must add
    // exactly one whatever the path taken.
    const int before = WalCommits(path);
    Handle(IssueRequest()); // new card: room added, journaled
    QCOMPARE(WalCommits(path), before + 1);
    Handle(IssueRequest(QStringLiteral("IssueCard"), QStringLiteral("301"), QStringLiteral("1")));
    QCOMPARE(WalCommits(path), before + 2); // copy: looked up, journaled
    Handle(IssueRequest(QStringLiteral("IssueCard"), QStringLiteral("302"), QStringLiteral("1")));
    QCOMPARE(WalCommits(path), before + 3); // copy for a room without a time: added, journaled
    Handle(IssueRequest());
    QCOMPARE(WalCommits(path), before + 4); // the room's time replaced, journaled
    QCOMPARE(Journal().size(), 4);
    QCOMPARE(Rooms().size(), 2);
}

// A room whose stored time is the zero date-time, or a value that is no date-time at all, has
// no time: a copy starts now less DelayMinutes, and that start becomes the room's time.
void TestDoorlockHandler::copyForRoomWithoutReadableTime_data()
{
    QTest::addColumn<QString>("stored");
    QTest::addColumn<bool>("logged");
    QTest::newRow("zero date-time") << "1899-12-30 00:00:00" << false;
    QTest::newRow("zero, minutes") << "1899-12-30 00:00" << false;
    QTest::newRow("not a date-time") << "tomorrow" << true;
}

void TestDoorlockHandler::copyForRoomWithoutReadableTime()
{
    QFETCH(QString, stored);
    QFETCH(bool, logged);
    SysOption->UseNativeDoorlockDb = true;
    SysOption->DelayMinutes = 10;
    Clock::SetFixedNow(At("2008-05-01 16:00:00"));
    // TableRows is used here only to run the insert that plants the stored value.
    TableRows(Fixture->DatabasePath(),
              QStringLiteral("insert into T_Room values('A3301', '%1')").arg(stored));
    Handle(IssueRequest(QStringLiteral("IssueCard"), QStringLiteral("301"), QStringLiteral("1")));
    // Fields 6 and 7 are the two start times: 16:00 less 10 minutes, 15:50, rather than anything
    // taken from the stored value.
    QCOMPARE(Device.Calls.value(0).section(QLatin1Char('|'), 6, 7),
             QStringLiteral("2008-05-01 15:50:00|2008-05-01 15:50:00"));
    QCOMPARE(Rooms(), QStringList{QStringLiteral("A3301|2008-05-01 15:50:00")});
    const QStringList log = Fixture->LogEntries();
    // Cutting the first two lines and the last three (device call, result, end marker) leaves only
    // lines about the stored value. Only the unparsable text is logged; the zero date-time is
    // taken silently as no time.
    QCOMPARE(log.mid(2, log.size() - 5),
             logged ? QStringList{QStringLiteral("房间(A3301)的LastCheckInTime无法识别: ") + stored}
                    : QStringList());

    // The next copy of the stay starts with it.
    Clock::SetFixedNow(At("2008-05-01 17:00:00"));
    Handle(IssueRequest(QStringLiteral("IssueCard"), QStringLiteral("301"), QStringLiteral("1")));
    // The new stored time now holds for the stay: an hour later the copy still starts at 15:50.
    QCOMPARE(Device.Calls.value(1).section(QLatin1Char('|'), 6, 6),
             QStringLiteral("2008-05-01 15:50:00"));
}

void TestDoorlockHandler::malformedRequestsGetNoResponse_data()
{
    QTest::addColumn<QString>("request");
    // Requests that cannot be parsed log one line. Those whose type was read before the failure
    // also log the start marker, which is why the IssueCard rows expect 2.
    QTest::addColumn<int>(
        "logEntries"); // the received line, and "执行操作->" once the type was read
    QTest::newRow("empty") << QString() << 1;
    QTest::newRow("not XML") << QStringLiteral("hello") << 1;
    QTest::newRow("unclosed") << QStringLiteral("<a type=\"ReadCard\">") << 1;
    QTest::newRow("no root") << QStringLiteral("<?xml version=\"1.0\"?><!-- nothing -->") << 1;
    QString tenChildren = IssueRequest();
    tenChildren.remove(QStringLiteral("<IsCopy>False</IsCopy>"));
    // Without IsCopy an IssueCard request has ten children and is refused as a whole, not served
    // with a default.
    QTest::newRow("ten children") << tenChildren << 2;
    QTest::newRow("check-in not a date")
        << IssueRequest().replace(QStringLiteral("2008-05-01"), QStringLiteral("May 1st")) << 2;
    // "12:00:00" appears only in CheckOutTime, so only the check-out time becomes hour 25.
    QTest::newRow("check-out hour 25")
        << IssueRequest().replace(QStringLiteral("12:00:00"), QStringLiteral("25:00")) << 2;
}

void TestDoorlockHandler::malformedRequestsGetNoResponse()
{
    QFETCH(QString, request);
    QFETCH(int, logEntries);
    SysOption->SaveDoorlockRecord = true;
    bool threw = false;
    // Even with the journal on, a refused request reaches neither the device nor the journal.
    QCOMPARE(Handle(request, &threw), QByteArray());
    QVERIFY(threw);
    QCOMPARE(Fixture->LogEntries().size(), logEntries);
    QVERIFY(Device.Calls.isEmpty());
    QVERIFY(Journal().isEmpty());
}

void TestDoorlockHandler::notWellFormedRequestsAreNeverActedOn_data()
{
    QTest::addColumn<QString>("request");
    const QString erase = QStringLiteral("<a type=\"EraseCard\"/>");
    QTest::newRow("two top-level elements") << erase + QStringLiteral("<b/>");
    QTest::newRow("two requests") << erase + erase;
    QTest::newRow("text after the root") << erase + QStringLiteral("x");
    QTest::newRow("text before the root") << QStringLiteral("x") + erase;
    QTest::newRow("CDATA outside the root") << QStringLiteral("<![CDATA[x]]>") + erase;
    QTest::newRow("duplicate type") << QStringLiteral("<a type=\"EraseCard\" type=\"IssueCard\"/>");
    QTest::newRow("duplicate attribute on a child") << IssueRequest().replace(
        QStringLiteral("<RoomNo>"), QStringLiteral("<RoomNo n=\"1\" n=\"2\">"));
    QTest::newRow("< in an attribute") << QStringLiteral("<a type=\"EraseCard\" x=\"<\"/>");
    QTest::newRow("bare &") << QStringLiteral("<a type=\"EraseCard\">A&B</a>");
    QTest::newRow("& without ;") << QStringLiteral("<a type=\"EraseCard\">&amp</a>");
    QTest::newRow("undeclared entity") << QStringLiteral("<a type=\"EraseCard\">&nbsp;</a>");
    QTest::newRow("]]> in text") << QStringLiteral("<a type=\"EraseCard\">]]></a>");
    QTest::newRow("-- in a comment") << QStringLiteral("<a type=\"EraseCard\"><!-- a -- b --></a>");
    QTest::newRow("control character") << QStringLiteral("<a type=\"EraseCard\">\x01</a>");
    QTest::newRow("reference to U+0000") << QStringLiteral("<a type=\"EraseCard\">&#0;</a>");
    QTest::newRow("reference to a surrogate")
        << QStringLiteral("<a type=\"EraseCard\">&#xD800;</a>");
    QTest::newRow("element name") << QStringLiteral("<a type=\"EraseCard\"><×/></a>");
    QTest::newRow("declaration after a blank")
        << QStringLiteral(" <?xml version=\"1.0\"?>") + erase;
    QTest::newRow("declaration after the root")
        << erase + QStringLiteral("<?xml version=\"1.0\"?>");
    QTest::newRow("declaration inside the root")
        << QStringLiteral("<a type=\"EraseCard\"><?xml version=\"1.0\"?></a>");
    QTest::newRow("declaration twice")
        << QStringLiteral("<?xml version=\"1.0\"?><?xml version=\"1.0\"?>") + erase;
    QTest::newRow("declaration without version")
        << QStringLiteral("<?xml encoding=\"UTF-8\"?>") + erase;
    QTest::newRow("declaration in capitals") << QStringLiteral("<?XML version=\"1.0\"?>") + erase;
    QTest::newRow("doctype after the root") << erase + QStringLiteral("<!DOCTYPE a>");
    QTest::newRow("doctype twice") << QStringLiteral("<!DOCTYPE a><!DOCTYPE a>") + erase;
    // Entities are never expanded: declaring them is refused, and so is using one.
    QTest::newRow("entity for the type")
        << QStringLiteral("<!DOCTYPE a [<!ENTITY t \"EraseCard\">]><a type=\"&t;\"/>");
    QTest::newRow("entity declared, not used")
        << QStringLiteral("<!DOCTYPE a [<!ENTITY t \"x\">]>") + erase;
    QTest::newRow("entity expansion bomb")
        << QStringLiteral("<!DOCTYPE a [<!ENTITY l \"lol\"><!ENTITY l2 \"&l;&l;&l;&l;\">"
                          "<!ENTITY l3 \"&l2;&l2;&l2;&l2;\">]><a type=\"EraseCard\">&l3;</a>");
    QTest::newRow("external entity")
        << QStringLiteral("<!DOCTYPE a [<!ENTITY x SYSTEM \"file:///etc/passwd\">]>"
                          "<a type=\"EraseCard\">&x;</a>");
    QTest::newRow("entity of an external DTD")
        << QStringLiteral("<!DOCTYPE a SYSTEM \"http://127.0.0.1:9/a.dtd\"><a "
                          "type=\"EraseCard\">&x;</a>");
}

void TestDoorlockHandler::notWellFormedRequestsAreNeverActedOn()
{
    QFETCH(QString, request);
    SysOption->SaveDoorlockRecord = true;
    // Both store flags are on, so any room or journal write made before the refusal would show
    // below.
    SysOption->UseNativeDoorlockDb = true;
    bool threw = false;
    QCOMPARE(Handle(request, &threw), QByteArray());
    QVERIFY(threw);
    QVERIFY(Device.Calls.isEmpty());
    QCOMPARE(Fixture->LogEntries().size(), 1); // the received line only
    QVERIFY(Journal().isEmpty());
    QVERIFY(Rooms().isEmpty());
}

void TestDoorlockHandler::wellFormedFormsAreServed_data()
{
    QTest::addColumn<QString>("request");
    const QString read = QStringLiteral("<a type=\"ReadCard\"/>");
    QTest::newRow("declaration")
        << QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n") +
               read;
    QTest::newRow("comments and instructions")
        << QStringLiteral("<!-- PMS --><?pms order=\"1\"?>") + read +
               QStringLiteral("<!-- end -->");
    QTest::newRow("line ends after the root") << read + QStringLiteral("\r\n\r\n");
    QTest::newRow("doctype") << QStringLiteral("<!DOCTYPE DoorRequest>") + read;
    // A DOCTYPE naming an external DTD is accepted as long as no entity from it is used; the
    // external-DTD row above refuses &x;.
    QTest::newRow("doctype with an external DTD")
        << QStringLiteral("<!DOCTYPE a SYSTEM \"door.dtd\">") + read;
    QTest::newRow("references in the type")
        << QStringLiteral("<a type=\"&#82;ead&#x43;ard\" note=\"&lt;&gt;&amp;&quot;&apos;\"/>");
    QTest::newRow("single quotes and blanks") << QStringLiteral("<a  type = 'ReadCard' />");
    QTest::newRow("CDATA and markup in a child")
        << QStringLiteral("<a type=\"ReadCard\"><b><![CDATA[<&>]]> ]] > x</b></a>");
    QTest::newRow("namespaces") << QStringLiteral(
        "<p:a xmlns:p=\"urn:pms\" type=\"ReadCard\"><p:b p:n=\"1\"/></p:a>");
    QTest::newRow("Chinese names") << QStringLiteral("<请求 type=\"ReadCard\"><房间/></请求>");
}

void TestDoorlockHandler::wellFormedFormsAreServed()
{
    QFETCH(QString, request);
    QCOMPARE(Handle(request),
             Frame(Response(QStringLiteral("200"), QStringLiteral("读卡成功"), 12345678)));
    QCOMPARE(Device.Calls, QStringList{QStringLiteral("ReadCard|0")});
}

void TestDoorlockHandler::datesAndTimesAsThePmsWritesThem_data()
{
    QTest::addColumn<QString>("date");
    QTest::addColumn<QString>("time");
    QTest::addColumn<QString>("start"); // on the card; empty: no answer, no card
    QTest::newRow("padded") << "2008-05-01"
                            << "14:00:00"
                            << "2008-05-01 14:00:00";
    QTest::newRow("no seconds") << "2008-05-01"
                                << "14:00"
                                << "2008-05-01 14:00:00";
    QTest::newRow("not padded") << "2008-5-1"
                                << "9:00"
                                << "2008-05-01 09:00:00";
    QTest::newRow("not padded, seconds") << "2008-5-1"
                                         << "9:05:07"
                                         << "2008-05-01 09:05:07";
    QTest::newRow("one-digit minutes") << "2008-12-1"
                                       << "9:5:7"
                                       << "2008-12-01 09:05:07";
    QTest::newRow("blanks around") << " 2008-5-1\t"
                                   << "\r\n 9:00 "
                                   << "2008-05-01 09:00:00";
    QTest::newRow("no such day") << "2008-02-30"
                                 << "9:00"
                                 << "";
    QTest::newRow("two-digit year") << "08-5-1"
                                    << "9:00"
                                    << "";
    QTest::newRow("three-digit month") << "2008-005-01"
                                       << "9:00"
                                       << "";
    QTest::newRow("slashes") << "2008/05/01"
                             << "9:00"
                             << "";
    QTest::newRow("hours only") << "2008-05-01"
                                << "9"
                                << "";
    QTest::newRow("minute 60") << "2008-05-01"
                               << "9:60"
                               << "";
    QTest::newRow("four parts") << "2008-05-01"
                                << "9:00:00:00"
                                << "";
    QTest::newRow("date and time in one") << "2008-05-01T09:00"
                                          << ""
                                          << "";
}

void TestDoorlockHandler::datesAndTimesAsThePmsWritesThem()
{
    QFETCH(QString, date);
    QFETCH(QString, time);
    QFETCH(QString, start);
    // The > and < around the values keep each replace within the CheckInDate and CheckInTime
    // elements.
    const QString request =
        IssueRequest()
            .replace(QStringLiteral(">2008-05-01<"), QLatin1Char('>') + date + QLatin1Char('<'))
            .replace(QStringLiteral(">14:00:00<"), QLatin1Char('>') + time + QLatin1Char('<'));
    bool threw = false;
    const QByteArray answer = Handle(request, &threw);
    if (start.isEmpty()) {
        QVERIFY(threw);
        QCOMPARE(answer, QByteArray());
        QVERIFY(Device.Calls.isEmpty());
        return;
    }
    QCOMPARE(answer, Frame(Response(QStringLiteral("200"), QStringLiteral("发卡成功"), 12345678)));
    // Field 6 is the card's start; with this fixture's settings it equals the request's time as
    // given.
    QCOMPARE(Device.Calls.value(0).section(QLatin1Char('|'), 6, 6), start);
}

void TestDoorlockHandler::unknownTypesGetNoResponseButTheClosingLine_data()
{
    QTest::addColumn<QString>("request");
    // Type names are matched case-sensitively, so "issuecard" is unknown. No type and other types
    // are treated the same way.
    QTest::newRow("lower case") << IssueRequest(QStringLiteral("issuecard"));
    QTest::newRow("no type") << QStringLiteral("<DoorRequest/>");
    QTest::newRow("other") << QStringLiteral("<DoorRequest type=\"Format\"/>");
}

void TestDoorlockHandler::unknownTypesGetNoResponseButTheClosingLine()
{
    QFETCH(QString, request);
    bool threw = true;
    // threw starts as true so the test shows the handler actually reports no exception.
    QCOMPARE(Handle(request, &threw), QByteArray());
    QVERIFY(!threw);
    QCOMPARE(Fixture->LogEntries().mid(1),
             (QStringList{QStringLiteral("执行操作->"), QStringLiteral("完成一次操作")}));
}

void TestDoorlockHandler::copyFlag_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("copy");
    // The rows show which copy texts mean a copy: "true" in any case, or a decimal numeral with a
    // nonzero digit, even past 64 bits or as small as 1e-400. Zero numerals, FALSE, words other
    // than true, a decimal comma, hex, nan, inf and a lone dot give a new card.
    QTest::newRow("1") << "1" << true;
    QTest::newRow("-3") << "-3" << true;
    QTest::newRow("TRUE") << "TRUE" << true;
    QTest::newRow("true") << "true" << true;
    QTest::newRow("0") << "0" << false;
    QTest::newRow("false") << "false" << false;
    QTest::newRow("empty") << "" << false;
    QTest::newRow("yes") << "yes" << false;
    QTest::newRow("1.5") << "1.5" << true;
    QTest::newRow("1e3") << "1e3" << true;
    QTest::newRow("beyond 32 bits") << "4294967296" << true;
    QTest::newRow("beyond 64 bits") << "-99999999999999999999" << true;
    QTest::newRow("tiny") << "1e-400" << true;
    QTest::newRow(".5") << ".5" << true;
    QTest::newRow("blanks around") << " 2 " << true;
    QTest::newRow("True with blanks") << " True\r\n" << true;
    QTest::newRow("0.0") << "0.0" << false;
    QTest::newRow("-0") << "-0" << false;
    QTest::newRow("0e5") << "0e5" << false;
    QTest::newRow("FALSE") << "FALSE" << false;
    QTest::newRow("decimal comma") << "1,5" << false;
    QTest::newRow("hex") << "0x1" << false;
    QTest::newRow("nan") << "nan" << false;
    QTest::newRow("inf") << "inf" << false;
    QTest::newRow("dot") << "." << false;
}

void TestDoorlockHandler::copyFlag()
{
    QFETCH(QString, text);
    QFETCH(bool, copy);
    // Spaces around the type are trimmed; element names never matter.
    Handle(IssueRequest(QStringLiteral("  IssueCard\t"), QStringLiteral("301"), text));
    QCOMPARE(Device.Calls.size(), 1);
    // Field 10 of the call line is new or copy.
    QCOMPARE(Device.Calls[0].section(QLatin1Char('|'), 10, 10),
             copy ? QStringLiteral("copy") : QStringLiteral("new"));
}

void TestDoorlockHandler::noDeviceAnswers500AndStillJournals()
{
    // With no device, every request type answers 500 with card number 0.
    Doorlock = nullptr;
    SysOption->SaveDoorlockRecord = true;
    SysOption->UseNativeDoorlockDb = true;
    Clock::SetFixedNow(At("2008-05-01 15:00:00"));
    // The failed card is still journaled with card number 0. Its LastCheckInTime is now, 15:00,
    // and its CheckInTime is the request's 14:00.
    QCOMPARE(Handle(IssueRequest()),
             Frame(Response(QStringLiteral("500"), QStringLiteral("发卡失败"), 0)));
    QCOMPARE(Journal(),
             QStringList{QStringLiteral("R001|0|A3301|1|2008-05-01 15:00:00|2008-05-01 14:00:00|"
                                        "2008-05-03 12:00:00|0|张三|2008-05-01 15:00:00")});
    QCOMPARE(Rooms(), QStringList()); // a failed new card leaves the room as it was
    QCOMPARE(Handle(QStringLiteral("<a type=\"ReadCard\"/>")),
             Frame(Response(QStringLiteral("500"), QStringLiteral("读卡失败"), 0)));
    QCOMPARE(Handle(QStringLiteral("<a type=\"EraseCard\"/>")),
             Frame(Response(QStringLiteral("500"), QStringLiteral("注销卡失败 "), 0)));
}

void TestDoorlockHandler::failedCopyForNewRoomStillAddsTheRoom()
{
    Device.Result = false;
    SysOption->UseNativeDoorlockDb = true;
    Clock::SetFixedNow(At("2008-05-01 16:00:00"));
    QCOMPARE(Handle(IssueRequest(QStringLiteral("IssueCard"), QStringLiteral("301"),
                                 QStringLiteral("1"))),
             Frame(Response(QStringLiteral("500"), QStringLiteral("发卡失败"), 0)));
    // A copy for a room without a stored time adds the room before the write, so the row remains
    // even though the write failed.
    QCOMPARE(Rooms(), QStringList{QStringLiteral("A3301|2008-05-01 16:00:00")});
}

void TestDoorlockHandler::missingStoreLogsEachOperation()
{
    // Closed first: Windows removes no file that is open.
    DoorlockRecordManager = nullptr;
    // Resetting StoreObject closes the file, so it can be removed; ReopenStore then fails and logs
    // an error naming Client.mdb.
    Fixture->StoreObject.reset();
    QVERIFY(QFile::remove(Fixture->DatabasePath()));
    Fixture->ReopenStore();
    const QString openError = Fixture->LogEntries().value(0);
    QVERIFY2(openError.contains(QStringLiteral("Client.mdb")), qPrintable(openError));
    QVERIFY(!QFile::exists(Fixture->DatabasePath())); // never created by the server
    SysOption->UseNativeDoorlockDb = true;
    SysOption->SaveDoorlockRecord = true;
    Clock::SetFixedNow(At("2008-05-01 16:00:00"));
    QCOMPARE(Handle(IssueRequest(QStringLiteral("IssueCard"), QStringLiteral("301"),
                                 QStringLiteral("1"))),
             Frame(Response(QStringLiteral("200"), QStringLiteral("发卡成功"), 12345678)));
    // Look-up, insert of the room and journal row each log their own error; issuing went on.
    QCOMPARE(Fixture->LogEntries().count(openError), 4);
    QCOMPARE(Device.Calls.size(), 1);
}

void TestDoorlockHandler::gbkRoundTripBeforeLogging()
{
    // The logged copy of the message shows the emoji as "?", which the comparison below checks.
    const QString request = QStringLiteral("<a type=\"ReadCard\">😀</a>");
    Handle(request);
    QCOMPARE(Fixture->LogEntries().value(0),
             QStringLiteral("收到消息: \r\n<a type=\"ReadCard\">?</a>"));
}

void TestDoorlockHandler::lostPeerIsNoError()
{
    TDoorlockMessageHandler handler(nullptr);
    TRecordingConnection connection;
    // The recording connection fails its send, and the handler still ends with the normal end
    // marker rather than an error line.
    connection.Fail = true;
    handler.HandleMessage(connection, QStringLiteral("<a type=\"ReadCard\"/>"));
    QCOMPARE(Fixture->LogEntries().last(), QStringLiteral("完成一次操作"));
}

void TestDoorlockHandler::concurrentIssuesForOneRoom()
{
    SysOption->UseNativeDoorlockDb = true;
    SysOption->SaveDoorlockRecord = true;
    QList<QByteArray> answers(20);
    std::vector<std::thread> threads;
    for (int i = 0; i < 20; ++i)
        threads.emplace_back([this, &answers, i] {
            answers[i] =
                Handle(IssueRequest(QStringLiteral("IssueCard"), QStringLiteral("301"),
                                    i % 2 ? QStringLiteral("True") : QStringLiteral("False")));
        });
    for (auto& t : threads)
        t.join();
    for (const QByteArray& answer : answers)
        QCOMPARE(answer,
                 Frame(Response(QStringLiteral("200"), QStringLiteral("发卡成功"), 12345678)));
    QCOMPARE(Journal().size(), 20);
    // Twenty requests for one room add a single room row and log the new-room line once, whichever
    // of them came first.
    QCOMPARE(Rooms().size(), 1);
    const QStringList log = Fixture->LogEntries();
    QCOMPARE(log.count(QStringLiteral("完成一次操作")), 20);
    QCOMPARE(log.count(QStringLiteral("新建房间A3301")), 1);
    // Each exchange's lines stay together: nothing interleaves.
    for (int i = 0; i < log.size(); ++i)
        if (log[i].startsWith(QStringLiteral("收到消息")))
            QCOMPARE(log.value(i + 1), QStringLiteral("执行操作->"));
}

void TestDoorlockHandler::waitingRequestsAreServedInArrivalOrder()
{
    // TGatedDoorlock holds every card call until Open is called, which keeps the encoder busy
    // while later requests queue.
    TGatedDoorlock encoder; // busy until the test opens it
    Doorlock = &encoder;
    InterfaceMode = 1;
    // Port 0 lets the system choose a free port, which serverPort reads back.
    SysOption->DoorlockPortNo = 0;
    TConnectionService service(
        [](QObject* memo) { return std::make_unique<TDoorlockMessageHandler>(memo); }, nullptr,
        nullptr);
    service.StartListening();
    const quint16 port = service.serverPort();
    constexpr int Waiting = 6;
    QList<QByteArray> answers(Waiting + 1);
    std::vector<std::thread> clients;
    // If a QVERIFY returns early, the guard opens the encoder so the blocked client threads can
    // finish, and joins them.
    const auto finish = qScopeGuard([&] {
        encoder.Open();
        for (std::thread& client : clients)
            client.join();
    });
    const auto send = [&](int client, const QString& request) {
        // The frame is captured by value; answers is captured by reference and each client writes
        // only its own index.
        clients.emplace_back([&answers, client, port, frame = Frame(request)] {
            answers[client] = Exchange(port, frame);
        });
    };

    // One request holds the encoder; the others arrive one after another while it is busy.
    send(0, QStringLiteral("<a type=\"ReadCard\"/>"));
    // The ReadCard must hold the encoder before any IssueCard is sent.
    QVERIFY(QTest::qWaitFor([&] { return encoder.Arrived() == 1; }));
    for (int client = 1; client <= Waiting; ++client) {
        send(client, IssueRequest(QStringLiteral("IssueCard"), QString::number(300 + client)));
        // Each client is sent only after the previous one is counted as waiting, which fixes the
        // arrival order at rooms 301 to 306.
        QVERIFY(QTest::qWaitFor([&] { return EncoderTurn.Waiting() == client; }));
    }
    encoder.Open();
    for (std::thread& client : clients)
        client.join();
    // Clearing the list leaves the guard nothing to join at scope exit.
    clients.clear();

    QStringList order;
    for (const QString& call : encoder.Calls)
        order << call.section(QLatin1Char('|'), 0, 0) + QLatin1Char(' ') +
                     call.section(QLatin1Char('|'), 4, 4);
    QCOMPARE(order, (QStringList{"ReadCard ", "WriteCard 301", "WriteCard 302", "WriteCard 303",
                                 "WriteCard 304", "WriteCard 305", "WriteCard 306"}));
    for (int client = 1; client <= Waiting; ++client)
        QCOMPARE(answers[client],
                 Frame(Response(QStringLiteral("200"), QStringLiteral("发卡成功"), 12345678)));
    // The service closes its connections after answering; QTRY_COMPARE waits for the count to
    // reach zero.
    QTRY_COMPARE(service.ActiveConnections(), 0);
}

void TestDoorlockHandler::nobodyOvertakesAWaitingRequest()
{
    // The holder (say the test window) gives the turn back and asks again at once, while a PMS
    // request waits: the request goes first.
    QStringList order;
    // The test holds the turn first, so the PMS thread must wait for it.
    EncoderTurn.lock();
    std::thread pms([&order] {
        const std::lock_guard<TEncoderTurn> turn(EncoderTurn);
        order << QStringLiteral("PMS");
    });
    // If the wait below times out, the guard gives the turn back and joins the thread.
    auto release = qScopeGuard([&] {
        EncoderTurn.unlock();
        pms.join();
    });
    QVERIFY(QTest::qWaitFor([] { return EncoderTurn.Waiting() == 1; }));
    // On the normal path the turn is given back by hand, and this thread asks again at once while
    // the PMS thread is still waiting.
    release.dismiss();
    EncoderTurn.unlock();
    {
        const std::lock_guard<TEncoderTurn> turn(EncoderTurn);
        order << QStringLiteral("again");
    }
    pms.join();
    // Each append to order happens while holding the turn, so the two threads never write it at
    // the same time.
    QCOMPARE(order, (QStringList{"PMS", "again"}));
}

QTEST_GUILESS_MAIN(TestDoorlockHandler)
#include "tst_doorlockhandler.moc"
