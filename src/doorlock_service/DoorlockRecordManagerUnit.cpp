#include "DoorlockRecordManagerUnit.h"

#include "Clock.h"
#include "LogFileUnit.h"

#include <QAtomicInt>
#include <QFile>
#include <QSqlDatabase>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlQuery>
#include <utility>

namespace {

QAtomicInt NextConnection;

const QString SqliteDriver = QStringLiteral("QSQLITE");
const QString OdbcDriver = QStringLiteral("QODBC");

// The database's message as one log line; server drivers spread theirs over several.
QString ErrorText(const QSqlError& error)
{
    return error.text().simplified();
}

// An empty text is stored as the empty text, never as NULL.
QVariant Text(const QString& text)
{
    return text.isNull() ? QVariant(QStringLiteral("")) : QVariant(text);
}

// What older installations and other tools store for "no time".
const QDateTime ZeroDateTime = Clock::WallClock(QDate(1899, 12, 30), QTime(0, 0));

const QString InsertRoomStatement =
    QStringLiteral("insert into T_Room(RoomNo, LastCheckInTime) Values(:RoomNo, :LastCheckInTime)");

} // namespace

TDoorlockRecordManager::TDoorlockRecordManager()
    : FWorker(new QObject), // owned by FThread from start to finish, see the destructor
      FConnectionName(
          QStringLiteral("DoorlockRecordManager%1").arg(NextConnection.fetchAndAddOrdered(1)))
{
    // Qt loads its SQL driver plugins at their first use. That happens here, on the creating
    // (main) thread: on Windows a plugin first loaded on the worker thread keeps the process
    // from ending (Qt's own teardown at exit never returns).
    QSqlDatabase::drivers();
    FWorker->moveToThread(&FThread);
    FThread.start();
}

TDoorlockRecordManager::~TDoorlockRecordManager()
{
    RunOnWorker([this] {
        if (QSqlDatabase::contains(FConnectionName)) {
            QSqlDatabase::database(FConnectionName, false).close();
            QSqlDatabase::removeDatabase(FConnectionName);
        }
        delete FWorker;
    });
    FThread.quit();
    FThread.wait();
}

void TDoorlockRecordManager::RunOnWorker(const std::function<void()>& work)
{
    QMetaObject::invokeMethod(FWorker, work, Qt::BlockingQueuedConnection);
}

// One store operation: inside the transaction of the calling thread, or on its own after any
// transaction of another thread has ended. A store that is not open tries to open again first,
// so that a database that was away is used again at the next request.
void TDoorlockRecordManager::Operation(const std::function<void()>& work)
{
    const bool ownTransaction = FTransactionThread.loadAcquire() == QThread::currentThread();
    std::optional<QMutexLocker<QMutex>> turn;
    if (!ownTransaction)
        turn.emplace(&FTurn);
    RunOnWorker([&] {
        if (!FOpen && !ownTransaction && FOpenAttempted)
            OpenDatabase();
        if (!FOpen)
            WriteLog(FOpenError);
        else
            work();
    });
}

void TDoorlockRecordManager::Open(const QString& odbcConnection)
{
    RunOnWorker(OpenWork(odbcConnection));
}

void TDoorlockRecordManager::BeginOpen(const QString& odbcConnection)
{
    QMetaObject::invokeMethod(FWorker, OpenWork(odbcConnection), Qt::QueuedConnection);
}

std::function<void()> TDoorlockRecordManager::OpenWork(const QString& odbcConnection)
{
    return [this, odbcConnection] {
        FConnectionString = odbcConnection;
        FOpenAttempted = true;
        if (!OpenDatabase())
            WriteLog(FOpenError);
    };
}

bool TDoorlockRecordManager::IsOpen()
{
    bool open = false;
    RunOnWorker([&] { open = FOpen; });
    return open;
}

QSqlDatabase TDoorlockRecordManager::Database() const
{
    return QSqlDatabase::database(FConnectionName, false);
}

// Opens, or opens again, the connection; a failure leaves its text in FOpenError.
bool TDoorlockRecordManager::OpenDatabase()
{
    FOpen = false;
    FInTransaction = false;
    QString driver;
    QString name;
    if (!FConnectionString.isEmpty()) {
        driver = OdbcDriver;
        name = FConnectionString;
    } else {
        QFile file(DatabasePath);
        if (!file.exists() || !file.open(QIODevice::ReadOnly)) {
            FOpenError = QStringLiteral("Could not find file '%1'.").arg(DatabasePath);
            return false;
        }
        const QByteArray head = file.read(32);
        const QByteArray jetMark = head.mid(4, 15);
        if (head.startsWith(QByteArray("SQLite format 3\0", 16))) {
            driver = SqliteDriver;
            name = DatabasePath;
        } else if (jetMark == "Standard Jet DB" || jetMark == "Standard ACE DB") {
#ifdef Q_OS_WIN
            driver = OdbcDriver;
            name = QStringLiteral("Driver={Microsoft Access Driver (*.mdb, *.accdb)};Dbq=%1;")
                       .arg(DatabasePath);
#else
            FOpenError = QStringLiteral("'%1' is a Jet database; it opens only through the "
                                        "Microsoft Access ODBC driver on Windows.")
                             .arg(DatabasePath);
            return false;
#endif
        } else {
            FOpenError = QStringLiteral("'%1' is not a database file.").arg(DatabasePath);
            return false;
        }
    }

    QSqlDatabase db = Database();
    if (!db.isValid() || db.driverName() != driver || db.databaseName() != name) {
        db = QSqlDatabase();
        QSqlDatabase::removeDatabase(FConnectionName);
        db = QSqlDatabase::addDatabase(driver, FConnectionName);
        db.setDatabaseName(name);
        // A server that does not answer costs an exchange a few seconds, not minutes.
        db.setConnectOptions(driver == OdbcDriver ? QStringLiteral("SQL_ATTR_LOGIN_TIMEOUT=5")
                                                  : QStringLiteral("QSQLITE_BUSY_TIMEOUT=5000"));
    }
    db.close();
    if (!db.open()) {
        FOpenError = ErrorText(db.lastError());
        return false;
    }
    FSqlite = driver == SqliteDriver;
    FPostgreSql = db.driver()->dbmsType() == QSqlDriver::PostgreSQL;
    QSqlQuery setup(db);
    if (FSqlite) {
        // Durability: write-ahead log with a sync at every commit. A committed card survives a
        // crash or a power cut, one exchange costs one sync, and a reader such as tarnelvexa-db
        // never holds up the interface.
        for (const char* pragma : {"PRAGMA journal_mode=WAL", "PRAGMA synchronous=FULL"})
            if (!setup.exec(QString::fromLatin1(pragma)))
                WriteLog(ErrorText(setup.lastError()));
    } else if (FPostgreSql) {
        // A desk that vanished in the middle of a card frees its room within a minute; a desk
        // that waits for a room held that long gives up on the room's lock (logged) and issues.
        setup.exec(QStringLiteral("SET idle_in_transaction_session_timeout = '60s'"));
        setup.exec(QStringLiteral("SET lock_timeout = '30s'"));
    }
    FOpen = true;
    return true;
}

// A fresh connection in place of one that failed; a transaction that had done nothing yet is
// started again on it.
bool TDoorlockRecordManager::Reconnect()
{
    const bool inTransaction = FInTransaction;
    if (!OpenDatabase())
        return false;
    return !inTransaction || StartTransaction();
}

std::optional<QSqlQuery> TDoorlockRecordManager::TryRun(const QString& statement,
                                                        const QVariantMap& values, QString& error)
{
    QSqlDatabase db = Database();
    QSqlQuery query(db);
    // On PostgreSQL a failed statement ends the whole transaction; under a savepoint it only
    // undoes itself, as on the other databases, and the card's other writes stand.
    const bool savepoint = FInTransaction && FPostgreSql;
    if (savepoint && !query.exec(QStringLiteral("SAVEPOINT store_step"))) {
        error = ErrorText(query.lastError());
        return std::nullopt;
    }
    bool ok = query.prepare(statement);
    if (ok) {
        for (auto it = values.cbegin(); it != values.cend(); ++it)
            query.bindValue(QLatin1Char(':') + it.key(), it.value());
        ok = query.exec();
    }
    if (!ok) {
        error = ErrorText(query.lastError());
        if (savepoint)
            QSqlQuery(db).exec(QStringLiteral("ROLLBACK TO SAVEPOINT store_step"));
        return std::nullopt;
    }
    if (savepoint)
        QSqlQuery(db).exec(QStringLiteral("RELEASE SAVEPOINT store_step"));
    return query;
}

// Runs one statement with bound values and logs its error. A server that restarted, or a
// network that dropped, since the last exchange leaves a dead connection behind: a statement
// that fails on it before anything was done in its transaction is tried once more on a fresh
// connection.
std::optional<QSqlQuery> TDoorlockRecordManager::Run(const QString& statement,
                                                     const QVariantMap& values, bool logError)
{
    const bool mayRetry = !FSqlite && (!FInTransaction || FStatementsInTransaction == 0);
    QString error;
    std::optional<QSqlQuery> query = TryRun(statement, values, error);
    if (!query && mayRetry && !QSqlQuery(Database()).exec(QStringLiteral("select 1")) &&
        Reconnect())
        query = TryRun(statement, values, error);
    if (query)
        ++FStatementsInTransaction;
    else if (logError)
        WriteLog(error);
    return query;
}

// A write that is run again on its own should the transaction's commit fail.
std::optional<QSqlQuery> TDoorlockRecordManager::Write(const QString& statement,
                                                       const QVariantMap& values)
{
    std::optional<QSqlQuery> query = Run(statement, values);
    if (query && FInTransaction)
        FWrites.append({statement, values});
    return query;
}

QVariant TDoorlockRecordManager::DateTimeValue(const QDateTime& t) const
{
    if (FSqlite)
        return Clock::FormatDateTime(t);
    // Bound as a timestamp by its own date and time fields, to the second.
    return Clock::WallClock(t.date(), QTime(t.time().hour(), t.time().minute(), t.time().second()));
}

// The zero date-time, an empty value and NULL are no time. A value that is no date-time at all
// counts as no time too, and is logged so that the site can mend the row.
QDateTime TDoorlockRecordManager::StoredTime(const QString& roomKey, const QVariant& value) const
{
    if (value.isNull())
        return {};
    QDateTime stored;
    if (value.typeId() == QMetaType::QDateTime) {
        const QDateTime timestamp = value.toDateTime();
        if (timestamp.isValid())
            stored = Clock::WallClock(timestamp.date(), timestamp.time());
    } else {
        const QString text = value.toString();
        if (text.trimmed().isEmpty())
            return {};
        stored = Clock::ParseStoredDateTime(text);
    }
    if (!stored.isValid()) {
        WriteLog(
            QStringLiteral("房间(%1)的LastCheckInTime无法识别: %2").arg(roomKey, value.toString()));
        return {};
    }
    return stored == ZeroDateTime ? QDateTime() : stored;
}

QDateTime TDoorlockRecordManager::LookUp(const QString& roomKey)
{
    std::optional<QSqlQuery> query =
        Run(QStringLiteral("select LastCheckInTime from T_Room where RoomNo=:RoomNo"),
            {{QStringLiteral("RoomNo"), Text(roomKey)}});
    if (!query || !query->next())
        return {};
    return StoredTime(roomKey, query->value(0));
}

void TDoorlockRecordManager::StoreRoomTime(const QString& roomKey, const QDateTime& t)
{
    if (FPlaceholderRoom == roomKey) { // the room had no row before this transaction
        InsertRoom(roomKey, t);
        return;
    }
    const std::optional<QSqlQuery> query = Write(
        QStringLiteral("update T_Room set LastCheckInTime=:LastCheckInTime where RoomNo=:RoomNo"),
        {{QStringLiteral("LastCheckInTime"), DateTimeValue(t)},
         {QStringLiteral("RoomNo"), Text(roomKey)}});
    if (query && query->numRowsAffected() == 0)
        InsertRoom(roomKey, t);
}

void TDoorlockRecordManager::InsertRoom(const QString& roomKey, const QDateTime& t)
{
    const QVariantMap values{{QStringLiteral("RoomNo"), Text(roomKey)},
                             {QStringLiteral("LastCheckInTime"), DateTimeValue(t)}};
    if (FPlaceholderRoom == roomKey) {
        // The row that holds the room is the room's new row.
        if (!Run(QStringLiteral(
                     "update T_Room set LastCheckInTime=:LastCheckInTime where RoomNo=:RoomNo"),
                 values))
            return;
        FPlaceholderRoom.clear();
        FWrites.append({InsertRoomStatement, values});
    } else if (!Write(InsertRoomStatement, values)) {
        return;
    }
    WriteLog(QStringLiteral("新建房间") + roomKey);
}

QDateTime TDoorlockRecordManager::GetLastCheckInTime(const QString& roomKey)
{
    QDateTime result;
    Operation([&] { result = LookUp(roomKey); });
    return result;
}

void TDoorlockRecordManager::UpdateLastCheckInTime(const QString& roomKey,
                                                   const QDateTime& lastCheckInTime)
{
    Operation([&] { StoreRoomTime(roomKey, lastCheckInTime); });
}

void TDoorlockRecordManager::AddRoom(const QString& roomKey, const QDateTime& lastCheckInTime)
{
    Operation([&] { InsertRoom(roomKey, lastCheckInTime); });
}

void TDoorlockRecordManager::AddIssueCardRecord(
    const QString& registerId, const QString& cardNo, const QString& roomNo, int cardType,
    const QDateTime& lastCheckInTime, const QDateTime& checkInTime, const QDateTime& checkOutTime,
    bool isCopy, const QString& guestName, const QDateTime& opratingTime)
{
    Operation([&] {
        Write(QStringLiteral("insert into T_IssueCardRecord(RegisterId, CardNo, RoomNo, CardType, "
                             "LastCheckInTime, CheckInTime, CheckOutTime, IsCopy, GuestName, "
                             "OpratingTime)\n"
                             " Values(:RegisterId, :CardNo, :RoomNo, :CardType, "
                             ":LastCheckInTime, :CheckInTime, :CheckOutTime, :IsCopy, "
                             ":GuestName, :OpratingTime)"),
              {{QStringLiteral("RegisterId"), Text(registerId)},
               {QStringLiteral("CardNo"), Text(cardNo)},
               {QStringLiteral("RoomNo"), Text(roomNo)},
               {QStringLiteral("CardType"), cardType},
               {QStringLiteral("LastCheckInTime"), DateTimeValue(lastCheckInTime)},
               {QStringLiteral("CheckInTime"), DateTimeValue(checkInTime)},
               {QStringLiteral("CheckOutTime"), DateTimeValue(checkOutTime)},
               {QStringLiteral("IsCopy"), isCopy},
               {QStringLiteral("GuestName"), Text(guestName)},
               {QStringLiteral("OpratingTime"), DateTimeValue(opratingTime)}});
    });
}

bool TDoorlockRecordManager::StartTransaction()
{
    QSqlDatabase db = Database();
    bool started = false;
    QString error;
    if (FSqlite) {
        // The file's write lock from the start: no other process changes a room in between.
        QSqlQuery begin(db);
        started = begin.exec(QStringLiteral("BEGIN IMMEDIATE"));
        error = ErrorText(begin.lastError());
    } else {
        started = db.transaction();
        error = ErrorText(db.lastError());
    }
    if (!started) {
        WriteLog(error); // the steps then run and commit one by one
        return false;
    }
    FInTransaction = true;
    FStatementsInTransaction = 0;
    FWrites.clear();
    FPlaceholderRoom.clear();
    return true;
}

void TDoorlockRecordManager::Begin(const QString& roomKey)
{
    if (!FOpen && FOpenAttempted)
        OpenDatabase(); // when it fails, each step logs the error
    if (!FOpen || !StartTransaction())
        return;
    if (!FSqlite && !roomKey.isEmpty())
        HoldRoom(roomKey);
}

// Holds the room's row until the commit, whatever else shares the database: an update takes
// the row's write lock on every server. A room without a row gets one without a time for as
// long as the transaction needs it. When another desk adds the same room at that moment, our
// insert waits for that desk's commit and fails; the update then finds and holds its row.
void TDoorlockRecordManager::HoldRoom(const QString& roomKey)
{
    const QVariantMap key{{QStringLiteral("RoomNo"), Text(roomKey)}};
    for (int attempt = 0; attempt < 2; ++attempt) {
        const std::optional<QSqlQuery> held =
            Run(QStringLiteral(
                    "update T_Room set LastCheckInTime=LastCheckInTime where RoomNo=:RoomNo"),
                key);
        if (!held || held->numRowsAffected() > 0)
            return;
        if (Run(QStringLiteral("insert into T_Room(RoomNo, LastCheckInTime) Values(:RoomNo, NULL)"),
                key, attempt > 0)) {
            FPlaceholderRoom = roomKey;
            return;
        }
    }
}

// Commits the card's writes together. Should the commit fail, nothing of the transaction is
// kept, so each write is run again on its own: the failure of one never costs the others.
void TDoorlockRecordManager::Finish()
{
    if (!FInTransaction)
        return;
    if (!FPlaceholderRoom.isEmpty()) // the card gave the room no time
        Run(QStringLiteral("delete from T_Room where RoomNo=:RoomNo"),
            {{QStringLiteral("RoomNo"), Text(std::exchange(FPlaceholderRoom, QString()))}});
    QSqlDatabase db = Database();
    bool committed = false;
    QString error;
    if (FSqlite) {
        QSqlQuery commit(db);
        committed = commit.exec(QStringLiteral("COMMIT"));
        error = ErrorText(commit.lastError());
    } else {
        committed = db.commit();
        error = ErrorText(db.lastError());
    }
    FInTransaction = false;
    const QList<TWrite> writes = std::exchange(FWrites, {});
    if (committed)
        return;
    WriteLog(error);
    if (FSqlite)
        QSqlQuery(db).exec(QStringLiteral("ROLLBACK"));
    else
        db.rollback();
    for (const TWrite& write : writes)
        Run(write.Statement, write.Values);
}

TDoorlockRecordManager::TTransaction::TTransaction(TDoorlockRecordManager& store,
                                                   const QString& roomKey)
    : FStore(&store)
{
    store.FTurn.lock();
    store.FTransactionThread.storeRelease(QThread::currentThread());
    store.RunOnWorker([&] { store.Begin(roomKey); });
}

TDoorlockRecordManager::TTransaction::~TTransaction()
{
    Commit();
}

void TDoorlockRecordManager::TTransaction::Commit()
{
    if (!FStore)
        return;
    TDoorlockRecordManager* store = std::exchange(FStore, nullptr);
    store->RunOnWorker([store] { store->Finish(); });
    store->FTransactionThread.storeRelease(nullptr);
    store->FTurn.unlock();
}

// ---- The card journal, read at the front desk ----------------------------------------------

namespace {

// A date-time column as the store holds it: a timestamp from an ODBC source, text in SQLite.
QDateTime StoredDateTime(const QVariant& value)
{
    if (value.isNull())
        return {};
    if (value.typeId() == QMetaType::QDateTime) {
        const QDateTime stored = value.toDateTime();
        return Clock::WallClock(stored.date(), stored.time());
    }
    return Clock::ParseStoredDateTime(value.toString());
}

// A LIKE pattern that finds the text anywhere; '!' escapes the text's own wildcards, so that a
// '%' or '_' typed by the operator is looked for as it stands.
QString ContainsPattern(const QString& text)
{
    QString escaped = text;
    escaped.replace(QLatin1Char('!'), QStringLiteral("!!"))
        .replace(QLatin1Char('%'), QStringLiteral("!%"))
        .replace(QLatin1Char('_'), QStringLiteral("!_"));
    return QLatin1Char('%') + escaped + QLatin1Char('%');
}

} // namespace

TDoorlockRecordManager::TIssueCardEntries
TDoorlockRecordManager::FindIssueCardRecords(const TIssueCardFilter& filter, int maxRows)
{
    TIssueCardEntries result;
    Operation([&] {
        result.StoreOpen = true;
        // Plain SQL that SQLite and server databases read alike: bound values only, no row
        // limit clause (reading stops after maxRows + 1 rows), and date-times bound in the form
        // the store writes them, so text and timestamp columns compare in time order.
        QStringList conditions;
        QVariantMap values;
        if (!filter.RoomKey.isEmpty()) {
            conditions << QStringLiteral("upper(RoomNo) like upper(:RoomNo) escape '!'");
            values.insert(QStringLiteral("RoomNo"), ContainsPattern(filter.RoomKey));
        }
        if (!filter.GuestName.isEmpty()) {
            conditions << QStringLiteral("upper(GuestName) like upper(:GuestName) escape '!'");
            values.insert(QStringLiteral("GuestName"), ContainsPattern(filter.GuestName));
        }
        if (filter.From.isValid()) {
            conditions << QStringLiteral("OpratingTime >= :FromTime");
            values.insert(QStringLiteral("FromTime"), DateTimeValue(filter.From));
        }
        if (filter.Until.isValid()) {
            conditions << QStringLiteral("OpratingTime < :UntilTime");
            values.insert(QStringLiteral("UntilTime"), DateTimeValue(filter.Until));
        }
        QString statement = QStringLiteral(
            "select OpratingTime, RoomNo, CardNo, GuestName, LastCheckInTime, CheckOutTime, "
            "IsCopy, RegisterId from T_IssueCardRecord");
        if (!conditions.isEmpty())
            statement += QStringLiteral(" where ") + conditions.join(QStringLiteral(" and "));
        statement += QStringLiteral(" order by OpratingTime desc");

        std::optional<QSqlQuery> query = TryRun(statement, values, result.Error);
        if (!query) {
            WriteLog(result.Error);
            return;
        }
        while (query->next()) {
            if (result.Rows.size() >= maxRows) {
                result.MoreMatch = true;
                break;
            }
            TIssueCardEntry entry;
            entry.OpratingTime = StoredDateTime(query->value(0));
            entry.RoomNo = query->value(1).toString();
            entry.CardNo = query->value(2).toString();
            entry.GuestName = query->value(3).toString();
            entry.CardStart = StoredDateTime(query->value(4));
            entry.CardEnd = StoredDateTime(query->value(5));
            entry.IsCopy = query->value(6).toBool();
            entry.RegisterId = query->value(7).toString();
            result.Rows << entry;
        }
    });
    return result;
}
