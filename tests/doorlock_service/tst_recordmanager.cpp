/*
 * Checks TDoorlockRecordManager, which keeps each room's last check-in time in T_Room and a
 * journal of issued cards in T_IssueCardRecord. It runs against a SQLite file, against the same
 * file through ODBC, and against a PostgreSQL database. Each test builds a TProcessFixture, which
 * sets up the global DoorlockRecordManager and SysOption and collects log lines. UseStore can then
 * switch the store, and the test drives the manager and reads the tables back through TableRows. A
 * failing operation shows up as a log line and a null or unchanged result, so most tests compare
 * exact log lines or counts. One PostgreSQL server is shared by the suite, and each row that needs
 * it gets a fresh database.
 */
#include "Clock.h"
#include "DoorlockRecordManagerUnit.h"
#include "Globals.h"
#include "PostgresServer.h"
#include "SysOptionUnit.h"
#include "TestSupport.h"

#include <QFile>
#include <QMutex>
#include <QTest>
#include <future>
#include <thread>

namespace {

// Parses a literal time with Clock::ParseDateTime, the same parser used for every expected value,
// so both sides of a comparison come from one format; the text is taken as Latin-1.
QDateTime At(const char* text)
{
    return Clock::ParseDateTime(QString::fromLatin1(text));
}

// The single room most tests use; the same text appears inside the unrecognised-time log line that
// storedStartTimes compares.
const QString Room = QStringLiteral("A3301");

} // namespace

class TestRecordManager : public QObject {
    Q_OBJECT
private slots:
    void initTestCase()
    {
        // Without a server, Server stays null; every row that would use it checks Supported()
        // first and skips, so it is never dereferenced there.
        if (!TPostgresServer::Supported())
            return; // the rows on a server are left out
        Server = std::make_unique<TPostgresServer>();
        // A server that fails to start fails the whole suite here with its error text, rather than
        // failing each PostgreSQL row later.
        QVERIFY2(Server->Error.isEmpty(), qPrintable(Server->Error));
    }
    void cleanupTestCase() { Server.reset(); }

    void storeOperations_data();
    void storeOperations();
    void storedStartTimes_data();
    void storedStartTimes();
    void nullTimeReadsAsNoTime();
    void unopenableFiles_data();
    void unopenableFiles();
    void openLeftToTheStoresThread();
    void brokenTableLogsTheDatabaseError();
    void failedStepKeepsTheOtherWrites_data();
    void failedStepKeepsTheOtherWrites();
    void roomIsHeldUntilTheCommit_data();
    void roomIsHeldUntilTheCommit();
    void serverThatRestartsOrGoesAway();
    void failedCommitRunsEachWriteAgain();

private:
    // A fixture whose store is Client.mdb, the same file through ODBC, or a fresh database on
    // the suite's PostgreSQL server.
    void UseStore(TProcessFixture& fixture, const QString& kind)
    {
        // The ODBC path keeps the same database file and only changes
        // SysOption->DatabaseConnection, so ReopenStore must follow for the manager to use the new
        // connection string.
        if (kind == QLatin1String("odbc")) {
            SysOption->DatabaseConnection = QStringLiteral("Driver={%1};Database=%2;")
                                                .arg(SqliteOdbcDriver(), fixture.DatabasePath());
            fixture.ReopenStore();
        } else if (kind == QLatin1String("postgresql")) {
            // Each call makes a new database, so a row never sees another row's tables; an empty
            // connection string means creation failed and Server->Error says why.
            const QString connection = Server->CreateDatabase();
            QVERIFY2(!connection.isEmpty(), qPrintable(Server->Error));
            fixture.UseServer(connection);
        }
        // Every kind, including sqlite which changes nothing here, must leave the global manager
        // open; on failure the fixture's log is printed, because open errors are written there.
        QVERIFY2(DoorlockRecordManager->IsOpen(),
                 qPrintable(fixture.LogEntries().join(QLatin1Char('\n'))));
    }
    void AddRecord(TDoorlockRecordManager& store, const QString& registerId)
    {
        // Only RegisterId varies, so tests can tell journal rows apart by that column alone; card
        // type 1 and IsCopy false are fixed.
        store.AddIssueCardRecord(registerId, QStringLiteral("1000"), Room, 1,
                                 At("2008-05-01 14:57:23"), At("2008-05-01 13:50:00"),
                                 At("2008-05-03 12:30:00"), false, QStringLiteral("张三"),
                                 At("2008-05-01 15:07:23"));
    }
    static QStringList Rooms(const TProcessFixture& fixture)
    {
        // Each row comes back as "RoomNo|LastCheckInTime", in room order, and is compared against
        // Room plus a "|time" suffix.
        return TableRows(fixture.Store(),
                         QStringLiteral("select RoomNo, LastCheckInTime from T_Room order by "
                                        "RoomNo"));
    }
    static QStringList JournalIds(const TProcessFixture& fixture)
    {
        // In Id order, which the tests expect to follow the order of their AddRecord calls.
        return TableRows(fixture.Store(),
                         QStringLiteral("select RegisterId from T_IssueCardRecord order by Id"));
    }

    // Null when the platform has no PostgreSQL server; otherwise created once in initTestCase and
    // shared by every PostgreSQL row.
    std::unique_ptr<TPostgresServer> Server;
};

// The same operations through the SQLite driver, through ODBC (unixODBC with the SQLite ODBC
// driver) and on a PostgreSQL server through psqlODBC: date-time and Boolean binding, and the
// values read back, are the same on every path.
void TestRecordManager::storeOperations_data()
{
    // The kind string is also what UseStore switches on; "sqlite" leaves the fixture's default
    // store in place.
    QTest::addColumn<QString>("kind");
    QTest::newRow("sqlite") << "sqlite";
    QTest::newRow("odbc") << "odbc";
    QTest::newRow("postgresql") << "postgresql";
}

void TestRecordManager::storeOperations()
{
    QFETCH(QString, kind);
    if (kind == QLatin1String("postgresql") && !TPostgresServer::Supported())
        QSKIP("no PostgreSQL server on this platform");
    TProcessFixture fixture;
    // Checked after the fixture exists: an empty driver name from SqliteOdbcDriver() skips the
    // row.
    if (kind == QLatin1String("odbc") && SqliteOdbcDriver().isEmpty())
        QSKIP("no SQLite ODBC driver is installed (none is packaged for wine)");
    UseStore(fixture, kind);
    TDoorlockRecordManager& store = *DoorlockRecordManager;

    // A room number holding quotes, a semicolon and a comment marker; getting it back unchanged,
    // with T_Room still present, shows the text reaches the database as a value and not as SQL.
    const QString quoted = QStringLiteral("A'3'; drop table T_Room; --");
    QVERIFY(store.GetLastCheckInTime(quoted).isNull());
    store.UpdateLastCheckInTime(quoted, At("2008-05-01 14:57:23")); // no row: added
    QCOMPARE(store.GetLastCheckInTime(quoted), At("2008-05-01 14:57:23"));
    // A second update on the existing row overwrites its time instead of adding another row.
    store.UpdateLastCheckInTime(quoted, At("2008-05-02 08:00:00"));
    QCOMPARE(store.GetLastCheckInTime(quoted), At("2008-05-02 08:00:00"));
    // The same characters without the quotes find nothing, so the quotes stay part of the key.
    QVERIFY(store.GetLastCheckInTime(QStringLiteral("A3")).isNull());

    store.AddIssueCardRecord(QStringLiteral("R001"), QStringLiteral("0"), quoted, 1,
                             At("2008-05-01 14:57:23"), At("2008-05-01 13:50:00"),
                             At("2008-05-03 12:30:00"), true, QStringLiteral("张三"),
                             At("2008-05-01 15:07:23"));
    // The only log line is the new-room line from the first update that created the row; the
    // journal write logs nothing.
    QCOMPARE(fixture.LogEntries(), QStringList{QStringLiteral("新建房间") + quoted});

    // Every column is read back as text; the date-time columns go through
    // Clock::ParseStoredDateTime because each driver formats stored times its own way.
    const QStringList journal =
        TableRows(fixture.Store(),
                  QStringLiteral("select RegisterId, CardNo, RoomNo, CardType, LastCheckInTime, "
                                 "CheckInTime, CheckOutTime, "
                                 "IsCopy, GuestName, OpratingTime from T_IssueCardRecord"));
    QCOMPARE(journal.size(), 1);
    const QStringList row = journal[0].split(QLatin1Char('|'));
    // Card type 1 is read back as the text "1".
    QCOMPARE(row.mid(0, 4), (QStringList{QStringLiteral("R001"), QStringLiteral("0"), quoted,
                                         QStringLiteral("1")}));
    QCOMPARE(Clock::ParseStoredDateTime(row[4]), At("2008-05-01 14:57:23"));
    QCOMPARE(Clock::ParseStoredDateTime(row[5]), At("2008-05-01 13:50:00"));
    QCOMPARE(Clock::ParseStoredDateTime(row[6]), At("2008-05-03 12:30:00"));
    // IsCopy true reads back as "1" on every path, whatever Boolean type the driver uses.
    QCOMPARE(row[7], QStringLiteral("1"));
    // The non-ASCII guest name survives the round trip unchanged.
    QCOMPARE(row[8], QStringLiteral("张三"));
    QCOMPARE(Clock::ParseStoredDateTime(row[9]), At("2008-05-01 15:07:23"));
}

// What older installations and other tools leave in T_Room: the zero date-time means no time;
// the forms other tools write are read; anything else is no time, and logged.
void TestRecordManager::storedStartTimes_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("stored");
    QTest::addColumn<QString>("expected"); // empty: no time
    QTest::addColumn<bool>("logged");
    // Expected values are the read time printed with milliseconds; the accepted forms differ in
    // the separator (space or T), in whether seconds are present and in fraction length.
    QTest::newRow("seconds") << "sqlite"
                             << "2008-05-01 14:57:23"
                             << "2008-05-01 14:57:23.000" << false;
    QTest::newRow("minutes") << "sqlite"
                             << "2008-05-01 14:57"
                             << "2008-05-01 14:57:00.000" << false;
    QTest::newRow("T") << "sqlite"
                       << "2008-05-01T14:57:23"
                       << "2008-05-01 14:57:23.000" << false;
    QTest::newRow("T minutes") << "sqlite"
                               << "2008-05-01T14:57"
                               << "2008-05-01 14:57:00.000" << false;
    QTest::newRow("fraction") << "sqlite"
                              << "2008-05-01 14:57:23.5"
                              << "2008-05-01 14:57:23.500" << false;
    // Digits past the millisecond are not kept: .123456 reads as .123, since QDateTime holds
    // milliseconds.
    QTest::newRow("microseconds") << "sqlite"
                                  << "2008-05-01T14:57:23.123456"
                                  << "2008-05-01 14:57:23.123" << false;
    // Only the exact zero date-time, in any accepted form, reads as no time; one second later is
    // an ordinary time.
    QTest::newRow("zero") << "sqlite"
                          << "1899-12-30 00:00:00"
                          << "" << false;
    QTest::newRow("zero minutes") << "sqlite"
                                  << "1899-12-30 00:00"
                                  << "" << false;
    QTest::newRow("zero T fraction") << "sqlite"
                                     << "1899-12-30T00:00:00.000"
                                     << "" << false;
    QTest::newRow("a second after zero") << "sqlite"
                                         << "1899-12-30 00:00:01"
                                         << "1899-12-30 00:00:01.000" << false;
    // An empty text is no time and, unlike the unreadable forms below it, is not logged.
    QTest::newRow("empty") << "sqlite"
                           << ""
                           << "" << false;
    QTest::newRow("not a date") << "sqlite"
                                << "soon"
                                << "" << true;
    // Text shaped like a date-time but naming a day that does not exist is logged like any other
    // unreadable text.
    QTest::newRow("impossible date") << "sqlite"
                                     << "2008-02-30 10:00:00"
                                     << "" << true;
    QTest::newRow("date alone") << "sqlite"
                                << "2008-05-01"
                                << "" << true;
    // The same forms stored on the server must give the same times through psqlODBC.
    QTest::newRow("server seconds") << "postgresql"
                                    << "2008-05-01 14:57:23"
                                    << "2008-05-01 14:57:23.000" << false;
    QTest::newRow("server microseconds") << "postgresql"
                                         << "2008-05-01 14:57:23.123456"
                                         << "2008-05-01 14:57:23.123" << false;
    QTest::newRow("server zero") << "postgresql"
                                 << "1899-12-30 00:00:00"
                                 << "" << false;
}

void TestRecordManager::storedStartTimes()
{
    QFETCH(QString, kind);
    if (kind == QLatin1String("postgresql") && !TPostgresServer::Supported())
        QSKIP("no PostgreSQL server on this platform");
    QFETCH(QString, stored);
    QFETCH(QString, expected);
    QFETCH(bool, logged);
    TProcessFixture fixture;
    UseStore(fixture, kind);
    // The stored text is spliced straight into the insert so that exactly what another tool could
    // leave is stored, bypassing the manager's writer; no data row contains a quote.
    TableRows(fixture.Store(), QStringLiteral("insert into T_Room(RoomNo, LastCheckInTime) "
                                              "values('%1', '%2')")
                                   .arg(Room, stored));
    const QDateTime time = DoorlockRecordManager->GetLastCheckInTime(Room);
    // A null QDateTime prints as an empty string, which is how the "no time" rows match an empty
    // expected value.
    QCOMPARE(time.toString(QStringLiteral("yyyy-MM-dd hh:mm:ss.zzz")), expected);
    // Only rejected forms log, naming the room and the stored text; accepted and empty values
    // leave the log empty.
    QCOMPARE(fixture.LogEntries(),
             logged ? QStringList{QStringLiteral("房间(A3301)的LastCheckInTime无法识别: ") + stored}
                    : QStringList());
}

void TestRecordManager::nullTimeReadsAsNoTime()
{
    TProcessFixture fixture;
    // Leaves LastCheckInTime NULL; this TableRows call takes the file path rather than the
    // fixture's store.
    TableRows(fixture.DatabasePath(), QStringLiteral("insert into T_Room(RoomNo) values('A3301')"));
    QVERIFY(DoorlockRecordManager->GetLastCheckInTime(Room).isNull());
    // A second insert of the key breaks the table's own key: only logged.
    DoorlockRecordManager->AddRoom(Room, At("2008-05-01 14:00:00"));
    const QStringList log = fixture.LogEntries();
    QCOMPARE(log.size(), 1);
    // The logged text is the driver's own constraint message, checked only for the word UNIQUE.
    QVERIFY2(log[0].contains(QStringLiteral("UNIQUE")), qPrintable(log[0]));
}

void TestRecordManager::unopenableFiles_data()
{
    QTest::addColumn<QByteArray>("content"); // empty: no file at all
    QTest::addColumn<QString>("logged");
    QTest::newRow("missing") << QByteArray() << QStringLiteral("Could not find file");
    // A file with a Jet header, padded with zeros; the SQLite path must refuse it with a message
    // naming the Jet format.
    QTest::newRow("Jet file") << QByteArray("\0\1\0\0Standard Jet DB\0", 20) +
                                     QByteArray(2000, '\0')
                              << QStringLiteral("Jet database");
    QTest::newRow("empty file") << QByteArray("x", 0) << QStringLiteral("not a database");
    QTest::newRow("text file") << QByteArray("hello") << QStringLiteral("not a database");
}

void TestRecordManager::unopenableFiles()
{
    QFETCH(QByteArray, content);
    QFETCH(QString, logged);
    // The fixture creates no store file, so each row decides what, if anything, lies at
    // DatabasePath.
    TProcessFixture fixture(false);
    // A null array writes no file; the empty-file row uses QByteArray("x", 0), which is empty but
    // not null, so a zero-length file is created.
    if (!content.isNull()) {
        QFile file(fixture.DatabasePath());
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(content);
    }
    // The reopen must fail and log; the Windows skip comes after it because there a Jet file opens
    // through another driver.
    fixture.ReopenStore();
#ifdef Q_OS_WIN
    if (QTest::currentDataTag() == QByteArray("Jet file"))
        QSKIP("Windows opens Jet files through the Access ODBC driver");
#endif
    QVERIFY(!DoorlockRecordManager->IsOpen());
    const QString error = fixture.LogEntries().last();
    QVERIFY2(error.contains(logged), qPrintable(error));
    QVERIFY(DoorlockRecordManager->GetLastCheckInTime(QStringLiteral("A")).isNull());
    DoorlockRecordManager->UpdateLastCheckInTime(QStringLiteral("A"), At("2008-05-01 14:00:00"));
    // The look-up and the update each try the open again and log the same error, giving three
    // identical lines.
    QCOMPARE(fixture.LogEntries(), (QStringList{error, error, error}));
    // The failed opens leave the file untouched: no bytes are written, and for the missing row no
    // file appears (QFile::size is 0 for a missing file).
    QCOMPARE(QFile(fixture.DatabasePath()).size(), qint64(content.size()));

    // Once the site puts a store in place, the next operation uses it.
    QFile::remove(fixture.DatabasePath());
    // A store is put at the same path; the next update opens it with no explicit reopen.
    QVERIFY(CreateClientMdb(fixture.DatabasePath()));
    DoorlockRecordManager->UpdateLastCheckInTime(QStringLiteral("A"), At("2008-05-01 14:00:00"));
    QCOMPARE(DoorlockRecordManager->GetLastCheckInTime(QStringLiteral("A")),
             At("2008-05-01 14:00:00"));
}

// Start-up leaves the open to the store's thread; what comes next waits for it, and a failure is
// logged once, as with an open that is waited for.
void TestRecordManager::openLeftToTheStoresThread()
{
    // A separate manager is used instead of the global one, and the store file is created by hand.
    TProcessFixture fixture(false);
    QVERIFY(CreateClientMdb(fixture.DatabasePath()));
    TDoorlockRecordManager store;
    store.DatabasePath = fixture.DatabasePath();
    // BeginOpen hands the open to the manager's thread and returns; the update right after it must
    // wait for that open instead of failing.
    store.BeginOpen();
    store.UpdateLastCheckInTime(Room, At("2008-05-01 14:00:00"));
    QCOMPARE(store.GetLastCheckInTime(Room), At("2008-05-01 14:00:00"));
    QVERIFY(store.IsOpen());
    // The background open logged nothing; the only line is the new room's.
    QCOMPARE(fixture.LogEntries(), QStringList{QStringLiteral("新建房间A3301")});

    TDoorlockRecordManager missing;
    missing.DatabasePath = fixture.Folder() + QStringLiteral("Missing.mdb");
    missing.BeginOpen();
    // By the time IsOpen answers, the background open has finished and logged its failure, so the
    // log already holds exactly one more line.
    QVERIFY(!missing.IsOpen());
    const QStringList log = fixture.LogEntries();
    QCOMPARE(log.size(), 2);
    QVERIFY2(log[1].contains(QStringLiteral("Could not find file")), qPrintable(log[1]));
}

void TestRecordManager::brokenTableLogsTheDatabaseError()
{
    TProcessFixture fixture;
    // Drops T_Room behind the manager's back while its connection stays open.
    TableRows(fixture.DatabasePath(), QStringLiteral("drop table T_Room"));
    QVERIFY(DoorlockRecordManager->GetLastCheckInTime(QStringLiteral("A")).isNull());
    DoorlockRecordManager->UpdateLastCheckInTime(QStringLiteral("A"), At("2008-05-01 14:00:00"));
    const QStringList log = fixture.LogEntries();
    // The look-up and the update each log the database's text; no insert is tried after a failed
    // update.
    QCOMPARE(log.size(), 2);
    for (const QString& line : log)
        QVERIFY2(line.contains(QStringLiteral("no such table")), qPrintable(line));
}

// One card's steps are committed together, but a step that fails costs the others nothing:
// the journal row is the hotel's record of the card, and the room's time keeps copies together.
void TestRecordManager::failedStepKeepsTheOtherWrites_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<bool>("journalFails"); // else the room's insert fails
    QTest::newRow("sqlite, room fails") << "sqlite" << false;
    QTest::newRow("sqlite, journal fails") << "sqlite" << true;
    QTest::newRow("postgresql, room fails") << "postgresql" << false;
    QTest::newRow("postgresql, journal fails") << "postgresql" << true;
}

void TestRecordManager::failedStepKeepsTheOtherWrites()
{
    QFETCH(QString, kind);
    if (kind == QLatin1String("postgresql") && !TPostgresServer::Supported())
        QSKIP("no PostgreSQL server on this platform");
    QFETCH(bool, journalFails);
    TProcessFixture fixture;
    UseStore(fixture, kind);
    TDoorlockRecordManager& store = *DoorlockRecordManager;
    // The room gets its row, and the new-room log line, before the transaction starts.
    store.AddRoom(Room, At("2008-05-01 08:00:00"));
    // With the journal table gone, both AddRecord calls fail.
    if (journalFails)
        TableRows(fixture.Store(), QStringLiteral("drop table T_IssueCardRecord"));
    {
        // Holds the room for the steps of one card until Commit.
        TDoorlockRecordManager::TTransaction transaction(store, Room);
        QCOMPARE(store.GetLastCheckInTime(Room), At("2008-05-01 08:00:00"));
        // In the journal case the update succeeds while both journal writes fail; otherwise
        // AddRoom on the existing room fails on the key while both journal rows are written.
        if (journalFails)
            store.UpdateLastCheckInTime(Room, At("2008-05-01 14:57:23"));
        else
            store.AddRoom(Room, At("2008-05-01 14:57:23")); // the room has its row already
        AddRecord(store, QStringLiteral("R001"));
        AddRecord(store, QStringLiteral("R002"));
        transaction.Commit();
    }
    // Journal case: the new-room line plus two failed AddRecord calls make 3; room case: the
    // new-room line plus the failed AddRoom make 2.
    const QStringList log = fixture.LogEntries();
    QCOMPARE(log.size(), journalFails ? 3 : 2); // 新建房间, then the failures
    // The room's time shows which write went through: 14:57:23 from the update when only the
    // journal failed, the original 08:00:00 when AddRoom failed.
    QCOMPARE(Rooms(fixture),
             QStringList{Room + (journalFails ? QStringLiteral("|2008-05-01 14:57:23")
                                              : QStringLiteral("|2008-05-01 08:00:00"))});
    if (!journalFails)
        QCOMPARE(JournalIds(fixture),
                 (QStringList{QStringLiteral("R001"), QStringLiteral("R002")}));
}

// Two interfaces sharing one database (two stores, two connections): while one holds a room
// for a card, the other's card for the same room waits, then reads the time the first stored.
void TestRecordManager::roomIsHeldUntilTheCommit_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<bool>("knownRoom");
    QTest::newRow("sqlite, new room") << "sqlite" << false;
    QTest::newRow("postgresql, new room") << "postgresql" << false;
    // The known room already exists before the desks start, so the second transaction waits on an
    // existing row rather than on one being inserted.
    QTest::newRow("postgresql, known room") << "postgresql" << true;
}

void TestRecordManager::roomIsHeldUntilTheCommit()
{
    QFETCH(QString, kind);
    if (kind == QLatin1String("postgresql") && !TPostgresServer::Supported())
        QSKIP("no PostgreSQL server on this platform");
    QFETCH(bool, knownRoom);
    TProcessFixture fixture;
    UseStore(fixture, kind);
    TDoorlockRecordManager& first = *DoorlockRecordManager;
    // A second manager with its own connection to the same database, as a second interface would
    // have.
    TDoorlockRecordManager second;
    second.DatabasePath = fixture.DatabasePath();
    // Uses the connection string UseStore left in SysOption, so both managers reach the same
    // database.
    second.Open(SysOption->DatabaseConnection);
    QVERIFY(second.IsOpen());
    if (knownRoom)
        first.AddRoom(Room, At("2008-05-01 08:00:00"));

    QMutex lock;
    QStringList events;
    // Both threads append to events; the mutex keeps the list in the order the threads reached
    // each note.
    const auto note = [&](const QString& event) {
        QMutexLocker locker(&lock);
        events << event;
    };
    // Set once the first desk holds the room, so the second desk starts its transaction only after
    // that.
    std::promise<void> held;
    QDateTime readBySecond;
    std::thread firstDesk([&] {
        TDoorlockRecordManager::TTransaction transaction(first, Room);
        first.GetLastCheckInTime(Room);
        note(QStringLiteral("first holds"));
        held.set_value();
        QThread::msleep(300); // the encoder writes the card; the second desk must wait
        first.UpdateLastCheckInTime(Room, At("2008-05-01 14:57:23"));
        note(QStringLiteral("first stored"));
        transaction.Commit();
    });
    // Blocks until the first desk holds the room; from here the second transaction has to wait for
    // the first commit.
    held.get_future().wait();
    {
        TDoorlockRecordManager::TTransaction transaction(second, Room);
        // Noted only after the transaction constructor returns; had it not waited, this would come
        // before "first stored" and the order check would fail.
        note(QStringLiteral("second holds"));
        readBySecond = second.GetLastCheckInTime(Room);
        transaction.Commit();
    }
    firstDesk.join();
    QCOMPARE(events, (QStringList{QStringLiteral("first holds"), QStringLiteral("first stored"),
                                  QStringLiteral("second holds")}));
    // The second desk reads the time the first stored, so its transaction began after the first
    // committed.
    QCOMPARE(readBySecond, At("2008-05-01 14:57:23"));
    QCOMPARE(Rooms(fixture), QStringList{Room + QStringLiteral("|2008-05-01 14:57:23")});
    // The room is created once in all, either by the first desk or, for the known room, by AddRoom
    // before the desks start.
    QCOMPARE(fixture.LogEntries().count(QStringLiteral("新建房间") + Room), 1);
    // Nothing else is logged: neither the wait nor the second connection produces an error.
    QCOMPARE(fixture.LogEntries().size(), 1);
}

// The server restarting between two requests costs nothing; while it is down each operation
// logs its error and returns; once it is back the next operation reconnects.
void TestRecordManager::serverThatRestartsOrGoesAway()
{
    if (!TPostgresServer::Supported())
        QSKIP("no PostgreSQL server on this platform");
    TProcessFixture fixture;
    UseStore(fixture, QStringLiteral("postgresql"));
    TDoorlockRecordManager& store = *DoorlockRecordManager;
    // This first write creates the room and logs the new-room line.
    store.UpdateLastCheckInTime(Room, At("2008-05-01 14:57:23"));

    // After a restart between requests, the next look-up must reconnect without logging and still
    // see the stored time.
    QVERIFY2(Server->Stop() && Server->Start(), qPrintable(Server->Error));
    QCOMPARE(store.GetLastCheckInTime(Room), At("2008-05-01 14:57:23"));
    AddRecord(store, QStringLiteral("after restart"));
    {
        // The block ends without Commit, yet the read after the next restart finds 09:00:00, so
        // this update is kept.
        TDoorlockRecordManager::TTransaction transaction(store, Room);
        store.UpdateLastCheckInTime(Room, At("2008-05-02 09:00:00"));
    }
    QVERIFY2(Server->Stop() && Server->Start(), qPrintable(Server->Error));
    {
        TDoorlockRecordManager::TTransaction transaction(store, Room);
        QCOMPARE(store.GetLastCheckInTime(Room), At("2008-05-02 09:00:00"));
        AddRecord(store, QStringLiteral("transaction after restart"));
    }
    // Two restarts cost no log lines: only the new-room line is there.
    QCOMPARE(fixture.LogEntries(), QStringList{QStringLiteral("新建房间") + Room});

    // With the server down, the look-up, the AddRecord and the three operations inside the block
    // each log one line, five in all; starting the transaction adds none.
    QVERIFY2(Server->Stop(), qPrintable(Server->Error));
    QVERIFY(store.GetLastCheckInTime(Room).isNull());
    AddRecord(store, QStringLiteral("lost"));
    {
        TDoorlockRecordManager::TTransaction transaction(store, Room);
        store.GetLastCheckInTime(Room);
        store.UpdateLastCheckInTime(Room, At("2008-05-03 09:00:00"));
        AddRecord(store, QStringLiteral("lost too"));
    }
    QCOMPARE(fixture.LogEntries().size(), 1 + 5); // one line per operation

    // After the restart, the next operation reconnects; the writes made while the server was down
    // stay lost, so the time is still 09:00:00 and the log stays at six lines.
    QVERIFY2(Server->Start(), qPrintable(Server->Error));
    AddRecord(store, QStringLiteral("back"));
    QCOMPARE(store.GetLastCheckInTime(Room), At("2008-05-02 09:00:00"));
    QCOMPARE(fixture.LogEntries().size(), 6);
    // Only the rows written while the server was up, in the order they were written.
    QCOMPARE(JournalIds(fixture),
             (QStringList{QStringLiteral("after restart"),
                          QStringLiteral("transaction after restart"), QStringLiteral("back")}));
}

// A commit that fails (here: the server ends the session just before it) loses nothing that
// can still be written: each of the card's writes runs again on its own.
void TestRecordManager::failedCommitRunsEachWriteAgain()
{
    if (!TPostgresServer::Supported())
        QSKIP("no PostgreSQL server on this platform");
    TProcessFixture fixture;
    UseStore(fixture, QStringLiteral("postgresql"));
    TDoorlockRecordManager& store = *DoorlockRecordManager;
    store.AddRoom(Room, At("2008-05-01 08:00:00"));
    {
        TDoorlockRecordManager::TTransaction transaction(store, Room);
        store.UpdateLastCheckInTime(Room, At("2008-05-01 14:57:23"));
        AddRecord(store, QStringLiteral("R001"));
        // From the fixture's own connection, ends every other session on this database, which is
        // the store's, and expects exactly one such session; the 10000 is how long to wait, in
        // milliseconds.
        QCOMPARE(TableRows(fixture.Store(),
                           QStringLiteral("select pg_terminate_backend(pid, 10000) from "
                                          "pg_stat_activity where datname = current_database() "
                                          "and pid <> pg_backend_pid()")),
                 QStringList{QStringLiteral("1")});
        // The commit fails on the ended session and logs; the update and the journal row must
        // still reach the database through a new connection, as the checks below show.
        transaction.Commit();
    }
    QCOMPARE(fixture.LogEntries().size(), 2); // 新建房间, the commit's error
    // Each write is present exactly once: rerunning it neither lost nor doubled it.
    QCOMPARE(Rooms(fixture), QStringList{Room + QStringLiteral("|2008-05-01 14:57:23")});
    QCOMPARE(JournalIds(fixture), QStringList{QStringLiteral("R001")});
}

QTEST_GUILESS_MAIN(TestRecordManager)
#include "tst_recordmanager.moc"
