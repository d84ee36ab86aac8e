#include "Clock.h"
#include "DoorlockMessageHandlerUnit.h"
#include "DoorlockRecordManagerUnit.h"
#include "Error.h"
#include "Globals.h"
#include "PostgresServer.h"
#include "SysOptionUnit.h"
#include "TestSupport.h"

#include <QTest>
#include <thread>
#include <vector>

namespace {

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
    return DoorResponse(code, message, cardNo);
}

QDateTime At(const char* text)
{
    return Clock::ParseDateTime(QString::fromLatin1(text));
}

} // namespace

class TestDoorlockHandler : public QObject {
    Q_OBJECT
private slots:
    void initTestCase()
    {
        if (!TPostgresServer::Supported())
            return; // the rows on a server are left out
        Server = std::make_unique<TPostgresServer>();
        QVERIFY2(Server->Error.isEmpty(), qPrintable(Server->Error));
    }
    void cleanupTestCase() { Server.reset(); }
    void init()
    {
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
    void oneCommitPerCard();
    void copyForRoomWithoutReadableTime_data();
    void copyForRoomWithoutReadableTime();
    void malformedRequestsGetNoResponse_data();
    void malformedRequestsGetNoResponse();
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

private:
    QByteArray Handle(const QString& request, bool* threw = nullptr)
    {
        return HandleRequest<TDoorlockMessageHandler>(request, threw);
    }
    QStringList Journal() const
    {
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
    QCOMPARE(Fixture->LogEntries().mid(2),
             (QStringList{QStringLiteral("device: EraseCard"), QStringLiteral("注销卡失败"),
                          QStringLiteral("完成一次操作")}));
    Device.Result = true;
    QCOMPARE(Handle(QStringLiteral("<x type=\"EraseCard\"/>")),
             Frame(Response(QStringLiteral("200"), QStringLiteral("注销卡成功 "), 0)));
}

void TestDoorlockHandler::readCard_data()
{
    QTest::addColumn<bool>("result");
    QTest::addColumn<QString>("response");
    QTest::addColumn<QString>("logLine");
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
    if (TPostgresServer::Supported())
        QTest::newRow("postgresql") << true;
}

void TestDoorlockHandler::issuingRulesWorkedExample()
{
    QFETCH(bool, server);
    if (server) {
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
    QCOMPARE(Journal().size(), 4);
}

// The room's time and the journal row of one card are committed together: one sync to disk
// per card, whatever the card.
void TestDoorlockHandler::oneCommitPerCard()
{
    SysOption->UseNativeDoorlockDb = true;
    SysOption->SaveDoorlockRecord = true;
    const QString path = Fixture->DatabasePath();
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
    TableRows(Fixture->DatabasePath(),
              QStringLiteral("insert into T_Room values('A3301', '%1')").arg(stored));
    Handle(IssueRequest(QStringLiteral("IssueCard"), QStringLiteral("301"), QStringLiteral("1")));
    QCOMPARE(Device.Calls.value(0).section(QLatin1Char('|'), 6, 7),
             QStringLiteral("2008-05-01 15:50:00|2008-05-01 15:50:00"));
    QCOMPARE(Rooms(), QStringList{QStringLiteral("A3301|2008-05-01 15:50:00")});
    const QStringList log = Fixture->LogEntries();
    QCOMPARE(log.mid(2, log.size() - 5),
             logged ? QStringList{QStringLiteral("房间(A3301)的LastCheckInTime无法识别: ") + stored}
                    : QStringList());

    // The next copy of the stay starts with it.
    Clock::SetFixedNow(At("2008-05-01 17:00:00"));
    Handle(IssueRequest(QStringLiteral("IssueCard"), QStringLiteral("301"), QStringLiteral("1")));
    QCOMPARE(Device.Calls.value(1).section(QLatin1Char('|'), 6, 6),
             QStringLiteral("2008-05-01 15:50:00"));
}

void TestDoorlockHandler::malformedRequestsGetNoResponse_data()
{
    QTest::addColumn<QString>("request");
    QTest::addColumn<int>(
        "logEntries"); // the received line, and "执行操作->" once the type was read
    QTest::newRow("empty") << QString() << 1;
    QTest::newRow("not XML") << QStringLiteral("hello") << 1;
    QTest::newRow("unclosed") << QStringLiteral("<a type=\"ReadCard\">") << 1;
    QTest::newRow("no root") << QStringLiteral("<?xml version=\"1.0\"?><!-- nothing -->") << 1;
    QString tenChildren = IssueRequest();
    tenChildren.remove(QStringLiteral("<IsCopy>False</IsCopy>"));
    QTest::newRow("ten children") << tenChildren << 2;
    QTest::newRow("check-in not a date")
        << IssueRequest().replace(QStringLiteral("2008-05-01"), QStringLiteral("May 1st")) << 2;
    QTest::newRow("check-out hour 25")
        << IssueRequest().replace(QStringLiteral("12:00:00"), QStringLiteral("25:00")) << 2;
}

void TestDoorlockHandler::malformedRequestsGetNoResponse()
{
    QFETCH(QString, request);
    QFETCH(int, logEntries);
    SysOption->SaveDoorlockRecord = true;
    bool threw = false;
    QCOMPARE(Handle(request, &threw), QByteArray());
    QVERIFY(threw);
    QCOMPARE(Fixture->LogEntries().size(), logEntries);
    QVERIFY(Device.Calls.isEmpty());
    QVERIFY(Journal().isEmpty());
}

void TestDoorlockHandler::unknownTypesGetNoResponseButTheClosingLine_data()
{
    QTest::addColumn<QString>("request");
    QTest::newRow("lower case") << IssueRequest(QStringLiteral("issuecard"));
    QTest::newRow("no type") << QStringLiteral("<DoorRequest/>");
    QTest::newRow("other") << QStringLiteral("<DoorRequest type=\"Format\"/>");
}

void TestDoorlockHandler::unknownTypesGetNoResponseButTheClosingLine()
{
    QFETCH(QString, request);
    bool threw = true;
    QCOMPARE(Handle(request, &threw), QByteArray());
    QVERIFY(!threw);
    QCOMPARE(Fixture->LogEntries().mid(1),
             (QStringList{QStringLiteral("执行操作->"), QStringLiteral("完成一次操作")}));
}

void TestDoorlockHandler::copyFlag_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("copy");
    QTest::newRow("1") << "1" << true;
    QTest::newRow("-3") << "-3" << true;
    QTest::newRow("TRUE") << "TRUE" << true;
    QTest::newRow("true") << "true" << true;
    QTest::newRow("0") << "0" << false;
    QTest::newRow("false") << "false" << false;
    QTest::newRow("empty") << "" << false;
    QTest::newRow("yes") << "yes" << false;
}

void TestDoorlockHandler::copyFlag()
{
    QFETCH(QString, text);
    QFETCH(bool, copy);
    // Spaces around the type are trimmed; element names never matter.
    Handle(IssueRequest(QStringLiteral("  IssueCard\t"), QStringLiteral("301"), text));
    QCOMPARE(Device.Calls.size(), 1);
    QCOMPARE(Device.Calls[0].section(QLatin1Char('|'), 10, 10),
             copy ? QStringLiteral("copy") : QStringLiteral("new"));
}

void TestDoorlockHandler::noDeviceAnswers500AndStillJournals()
{
    Doorlock = nullptr;
    SysOption->SaveDoorlockRecord = true;
    SysOption->UseNativeDoorlockDb = true;
    Clock::SetFixedNow(At("2008-05-01 15:00:00"));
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
    QCOMPARE(Rooms(), QStringList{QStringLiteral("A3301|2008-05-01 16:00:00")});
}

void TestDoorlockHandler::missingStoreLogsEachOperation()
{
    QFile::remove(Fixture->DatabasePath());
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
    const QString request = QStringLiteral("<a type=\"ReadCard\">😀</a>");
    Handle(request);
    QCOMPARE(Fixture->LogEntries().value(0),
             QStringLiteral("收到消息: \r\n<a type=\"ReadCard\">?</a>"));
}

void TestDoorlockHandler::lostPeerIsNoError()
{
    TDoorlockMessageHandler handler(nullptr);
    TRecordingConnection connection;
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
    QCOMPARE(Rooms().size(), 1);
    const QStringList log = Fixture->LogEntries();
    QCOMPARE(log.count(QStringLiteral("完成一次操作")), 20);
    QCOMPARE(log.count(QStringLiteral("新建房间A3301")), 1);
    // Each exchange's lines stay together: nothing interleaves.
    for (int i = 0; i < log.size(); ++i)
        if (log[i].startsWith(QStringLiteral("收到消息")))
            QCOMPARE(log.value(i + 1), QStringLiteral("执行操作->"));
}

QTEST_GUILESS_MAIN(TestDoorlockHandler)
#include "tst_doorlockhandler.moc"
