/*
 * Runs several service processes and the tarnelvexa-db tool against databases on one
 * TPostgresServer, which is started in initTestCase and kept for the whole class; each test takes
 * a fresh database from NewDatabase. DbTool runs the tool and gathers its exit code and output.
 * StoreOptions builds Option.ini text that points a desk at a server database with journaling on
 * and a given DelayMinutes. Tests create tables, issue cards over TCP, then read T_IssueCardRecord
 * and T_Room back through TableRows or the tool. One test stops and restarts the server within its
 * run.
 */
#include "PostgresServer.h"
#include "ServiceProcess.h"
#include "TestSupport.h"

#include <QMutex>
#include <QProcess>
#include <QRegularExpression>
#include <QTest>
#include <thread>
#include <vector>

namespace {

struct TRun {
    // Stays -1, with Out and Err empty, when the tool does not finish within 30 seconds.
    int ExitCode = -1;
    QString Out;
    QString Err;
};

TRun DbTool(const QStringList& arguments)
{
    QProcess process;
    // The tool is taken from the same folder as the service binaries.
    process.start(TServiceProcess::BinFolder() + QStringLiteral("tarnelvexa-db"), arguments);
    TRun run;
    if (!process.waitForFinished(30000))
        return run;
    run.ExitCode = process.exitCode();
    run.Out = QString::fromUtf8(process.readAllStandardOutput());
    run.Err = QString::fromUtf8(process.readAllStandardError());
    return run;
}

QByteArray StoreOptions(const QString& connection, int delayMinutes)
{
    // Turns on both UseNativeDoorlockDb and SaveDoorlockRecord. DelayMinutes sets how much earlier
    // a new card starts, as the room-time checks below rely on.
    return "[SysOption]\r\nDatabaseConnection=" + connection.toUtf8() +
           "\r\n[DoorlockOption]\r\nUseNativeDoorlockDb=1\r\nSaveDoorlockRecord=1\r\n"
           "DelayMinutes=" +
           QByteArray::number(delayMinutes) + "\r\n";
}

} // namespace

// Several front desks, one journal and one time per room on a PostgreSQL server.
class TestSharedStore : public QObject {
    Q_OBJECT
private slots:
    void initTestCase()
    {
        // Skips every test of the class when the platform has no PostgreSQL server.
        if (!TPostgresServer::Supported())
            QSKIP("no PostgreSQL server on this platform");
        Server = std::make_unique<TPostgresServer>();
        QVERIFY2(Server->Error.isEmpty(), qPrintable(Server->Error));
    }
    void cleanupTestCase() { Server.reset(); }

    void dbToolCreatesTheTablesOnAServer();
    void serverJournalReadsAsClientMdb();
    void twoDesksIssueForOneRoom();
    void serverRestartsBetweenRequests();

private:
    QString NewDatabase()
    {
        // Returns an empty connection on failure and leaves the reason in Server->Error.
        const QString connection = Server->CreateDatabase();
        if (connection.isEmpty())
            qWarning("%s", qPrintable(Server->Error));
        return connection;
    }

    // Owned for the class lifetime and released in cleanupTestCase.
    std::unique_ptr<TPostgresServer> Server;
};

void TestSharedStore::dbToolCreatesTheTablesOnAServer()
{
    const QString connection = NewDatabase();
    QVERIFY(!connection.isEmpty());
    const TRun created =
        DbTool({QStringLiteral("init"), QStringLiteral("--connection"), connection});
    QCOMPARE(created.ExitCode, 0);
    // A first init reports the tables as created.
    QVERIFY2(created.Out.contains(QStringLiteral("created")), qPrintable(created.Err));
    // Empty tables print only their CSV header.
    QCOMPARE(DbTool({QStringLiteral("rooms"), QStringLiteral("--connection"), connection}).Out,
             QStringLiteral("RoomNo,LastCheckInTime\n"));
    QCOMPARE(DbTool({QStringLiteral("journal"), QStringLiteral("--connection"), connection}).Out,
             QStringLiteral("RegisterId,CardNo,RoomNo,CardType,LastCheckInTime,CheckInTime,"
                            "CheckOutTime,IsCopy,GuestName,OpratingTime\n"));

    // Never over tables that are there, not even one of the two.
    const TRun again = DbTool({QStringLiteral("init"), QStringLiteral("--connection"), connection});
    // A second init on the same database exits 1 and reports that the tables already exist.
    QCOMPARE(again.ExitCode, 1);
    QVERIFY2(again.Err.contains(QStringLiteral("already exists")), qPrintable(again.Err));
    const QString halfDone = NewDatabase();
    // Creates only T_IssueCardRecord, with an unrelated column, to stand for a half-made schema.
    TableRows(halfDone, QStringLiteral("create table T_IssueCardRecord (Note text)"));
    const TRun refused = DbTool({QStringLiteral("init"), QStringLiteral("--connection"), halfDone});
    QCOMPARE(refused.ExitCode, 1);
    QVERIFY2(refused.Err.contains(QStringLiteral("T_IssueCardRecord already exists")),
             qPrintable(refused.Err));
    // The refused init creates nothing: querying T_Room yields a row that starts with "error".
    QVERIFY(TableRows(halfDone, QStringLiteral("select * from T_Room"))
                .value(0)
                .startsWith(QStringLiteral("error")));

    const TRun nowhere = DbTool({QStringLiteral("init"), QStringLiteral("--connection"),
                                 Server->ConnectionString(QStringLiteral("no_such_database"))});
    // A database that does not exist makes init exit 1 with text on stderr.
    QCOMPARE(nowhere.ExitCode, 1);
    QVERIFY(!nowhere.Err.isEmpty());
}

// The same cards journaled in Client.mdb and on the server print the same.
void TestSharedStore::serverJournalReadsAsClientMdb()
{
    const QString connection = NewDatabase();
    QVERIFY(!connection.isEmpty());
    QCOMPARE(DbTool({QStringLiteral("init"), QStringLiteral("--connection"), connection}).ExitCode,
             0);
    const QByteArray journalOnly =
        "[DoorlockOption]\r\nSaveDoorlockRecord=1\r\nDelayMinutes=10\r\n";
    // The file-backed desk journals to Client.mdb, the other to the server; both get the same
    // requests.
    TServiceProcess file({journalOnly, true, true, 0});
    TServiceProcess server(
        {"[SysOption]\r\nDatabaseConnection=" + connection.toUtf8() + "\r\n" + journalOnly, true,
         false, 0});
    QVERIFY(file.Start());
    QVERIFY(server.Start());
    for (TServiceProcess* service : {&file, &server}) {
        // Each desk numbers its cards from 1000, so the copy that follows is 1001.
        QCOMPARE(IssuedCardNo(service->Exchange(Frame(
                     IssueCardRequest(QStringLiteral("R001"), QStringLiteral("301"), false)))),
                 1000);
        // A register id holding a comma and quotes checks that both journals print it with the
        // same CSV quoting.
        QCOMPARE(IssuedCardNo(service->Exchange(Frame(IssueCardRequest(
                     QStringLiteral("R001, \"B\""), QStringLiteral("301"), true)))),
                 1001);
        QCOMPARE(service->Stop(), 0);
    }
    const TRun fromFile =
        DbTool({QStringLiteral("journal"), file.Folder() + QStringLiteral("Client.mdb")});
    const TRun fromServer =
        DbTool({QStringLiteral("journal"), QStringLiteral("--connection"), connection});
    QCOMPARE(fromServer.ExitCode, 0);
    // Drops the last field (OpratingTime) of each line. The pattern starts at the last comma, so
    // the comma inside the quoted id is kept.
    const auto withoutOperatingTime = [](const QString& csv) {
        return csv.split(QLatin1Char('\n'))
            .replaceInStrings(QRegularExpression(QStringLiteral(",[^,]*$")), QString());
    };
    QCOMPARE(withoutOperatingTime(fromServer.Out), withoutOperatingTime(fromFile.Out));
    // Fields 0 to 8 of the first data row. With DelayMinutes=10 the journaled start time is
    // 13:50:00.
    QCOMPARE(fromFile.Out.split(QLatin1Char('\n')).value(1).section(QLatin1Char(','), 0, 8),
             QStringLiteral("R001,1000,A3301,1,2008-05-01 13:50:00,2008-05-01 13:50:00,"
                            "2008-05-03 12:00:00,0,张三"));
    // The server's operating time must end the row as yyyy-MM-dd hh:mm:ss.
    static const QRegularExpression stamp(
        QStringLiteral(",\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d$"));
    QVERIFY2(stamp.match(fromServer.Out.split(QLatin1Char('\n')).value(1)).hasMatch(),
             qPrintable(fromServer.Out));
}

// Two interfaces on two ports, one database: new and copy cards for one room at once. Desk B
// starts new cards seven minutes earlier than desk A, so every copy shows whose time it got.
void TestSharedStore::twoDesksIssueForOneRoom()
{
    const QString connection = NewDatabase();
    QVERIFY(!connection.isEmpty());
    QCOMPARE(DbTool({QStringLiteral("init"), QStringLiteral("--connection"), connection}).ExitCode,
             0);
    // Desk A uses DelayMinutes 0 and desk B 7, so a start time shows which desk set it.
    TServiceProcess deskA({StoreOptions(connection, 0), true, false, 0});
    TServiceProcess deskB({StoreOptions(connection, 7), true, false, 0});
    QVERIFY(deskA.Start());
    QVERIFY(deskB.Start());

    QMutex lock;
    QMap<QString, qint64> answered; // register id -> card number, for each "200"
    int sent = 0;
    std::vector<std::thread> clients;
    // Six clients send eight requests each, 48 in all. Even clients use desk A and odd ones desk
    // B. A request is a copy unless (client + i) % 3 is 0: client 0 with i 0 is new, client 1 with
    // i 2 is new.
    for (int client = 0; client < 6; ++client)
        clients.emplace_back([&, client] {
            TServiceProcess& desk = client % 2 ? deskB : deskA;
            for (int i = 0; i < 8; ++i) {
                const QString registerId =
                    QStringLiteral("%1-%2-%3").arg(client % 2 ? "B" : "A").arg(client).arg(i);
                const qint64 cardNo = IssuedCardNo(desk.Exchange(Frame(
                    IssueCardRequest(registerId, QStringLiteral("301"), (client + i) % 3 != 0))));
                // The mutex guards sent and answered across the client threads.
                QMutexLocker locker(&lock);
                ++sent;
                if (cardNo >= 0)
                    answered.insert(registerId, cardNo);
            }
        });
    for (std::thread& client : clients)
        client.join();
    QCOMPARE(deskA.Stop(), 0);
    QCOMPARE(deskB.Stop(), 0);
    // Register ids are unique, so the map reaches sent only when every request got a card number.
    QCOMPARE(answered.size(), sent);

    // The journal in the order the desks held the room: each copy carries the start of the
    // last new card before it (or, for a copy that came first, the time it gave the room).
    const QStringList rows = TableRows(
        connection, QStringLiteral("select RegisterId, CardNo, IsCopy, LastCheckInTime from "
                                   "T_IssueCardRecord where RoomNo='A3301' order by Id"));
    // One journal row for each request.
    QCOMPARE(rows.size(), sent);
    QStringList journaled;
    for (const QString& row : rows)
        journaled << row.section(QLatin1Char('|'), 0, 0);
    // QMap keys come out sorted, so the journaled ids are sorted before comparing.
    journaled.sort();
    QCOMPARE(journaled, answered.keys());
    QString roomTime;
    QSet<QString> desksWithCopies;
    for (const QString& row : rows) {
        const QStringList f = row.split(QLatin1Char('|'));
        // Each row's card number must match the answer given for its register id.
        QVERIFY2(answered.value(f[0], -1) == f[1].toLongLong(), qPrintable(row));
        if (f[2] == QLatin1String("0")) {
            roomTime = f[3];
        } else {
            // A copy that comes first has no earlier new card, so its own time becomes the room
            // time.
            if (roomTime.isEmpty())
                roomTime = f[3];
            QVERIFY2(f[3] == roomTime,
                     qPrintable(QStringLiteral("%1 after %2").arg(row, roomTime)));
            desksWithCopies << f[0].left(1);
        }
    }
    // Both desks must have issued copies; the A or B prefix of the id tells which desk.
    QCOMPARE(desksWithCopies.size(), 2);
    // T_Room ends with one row, holding the room time left by the last new card.
    QCOMPARE(TableRows(connection, QStringLiteral("select LastCheckInTime from T_Room")),
             QStringList{roomTime});
}

// A server that restarts between requests costs nothing; one that is down costs only the
// records of the requests made meanwhile, which are still answered; the next request after it
// is back is recorded, without a restart of the interface.
void TestSharedStore::serverRestartsBetweenRequests()
{
    const QString connection = NewDatabase();
    QVERIFY(!connection.isEmpty());
    // Creates the tables directly instead of through the tool.
    QVERIFY(CreateServerTables(connection));
    TServiceProcess desk({StoreOptions(connection, 0), true, false, 0});
    QVERIFY(desk.Start());
    const auto issue = [&](const QString& registerId, bool copy) {
        return IssuedCardNo(
            desk.Exchange(Frame(IssueCardRequest(registerId, QStringLiteral("301"), copy))));
    };
    QCOMPARE(issue(QStringLiteral("first"), false), 1000);
    // The server restarts between two requests; the following copy is still issued and recorded.
    QVERIFY2(Server->Stop() && Server->Start(), qPrintable(Server->Error));
    QCOMPARE(issue(QStringLiteral("after restart"), true), 1001);

    QVERIFY2(Server->Stop(), qPrintable(Server->Error));
    // With the server down, the copy is still answered with the next number, 1002.
    QCOMPARE(issue(QStringLiteral("while down"), true), 1002);
    QVERIFY2(Server->Start(), qPrintable(Server->Error));
    QCOMPARE(issue(QStringLiteral("back"), true), 1003);
    QCOMPARE(desk.Stop(), 0);

    const QStringList rows = TableRows(
        connection, QStringLiteral("select RegisterId, LastCheckInTime from T_IssueCardRecord "
                                   "order by Id"));
    // Three rows: the while-down issue left no record.
    QCOMPARE(rows.size(), 3);
    QCOMPARE(rows[0].section(QLatin1Char('|'), 0, 0), QStringLiteral("first"));
    QCOMPARE(rows[1].section(QLatin1Char('|'), 0, 0), QStringLiteral("after restart"));
    QCOMPARE(rows[2].section(QLatin1Char('|'), 0, 0), QStringLiteral("back"));
    // The copies start with the new card.
    QCOMPARE(rows[1].section(QLatin1Char('|'), 1), rows[0].section(QLatin1Char('|'), 1));
    // Fields from 1 on are LastCheckInTime, which must match the first new card's.
    QCOMPARE(rows[2].section(QLatin1Char('|'), 1), rows[0].section(QLatin1Char('|'), 1));

    // The exchange while the server was down logged its store errors and issued all the same.
    const QStringList log = desk.LogEntries();
    // Finds the received entry of the while-down request; a value above 0 shows it was logged
    // after other entries.
    const int down = int(
        log.indexOf(QStringLiteral("收到消息: \r\n") +
                    IssueCardRequest(QStringLiteral("while down"), QStringLiteral("301"), true)));
    QVERIFY(down > 0);
    const int written = int(log.indexOf(QStringLiteral("房间(301)发卡成功"), down));
    // Skips the received and operation entries. A normal issue has two lines here, the rom= line
    // and the write line, so four or more means at least two store-error lines.
    const QStringList between = log.mid(down + 2, written - down - 2);
    QVERIFY2(between.size() >= 4, qPrintable(between.join(QLatin1Char('\n'))));
    // The card was still written exactly once.
    QCOMPARE(between.filter(QStringLiteral("写卡成功")).size(), 1);
}

QTEST_GUILESS_MAIN(TestSharedStore)
#include "tst_sharedstore.moc"
