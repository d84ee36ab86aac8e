#include "DoorlockRecordManagerUnit.h"

#include "Clock.h"
#include "LogFileUnit.h"

#include <QAtomicInt>
#include <QFile>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>

namespace {

QAtomicInt NextConnection;

QString ErrorText(const QSqlError& error)
{
    return error.text().trimmed();
}

// An empty text is stored as the empty text, never as NULL.
QVariant Text(const QString& text)
{
    return text.isNull() ? QVariant(QStringLiteral("")) : QVariant(text);
}

// Runs one statement with bound parameters; logs and returns false on any database error.
bool Execute(QSqlQuery& query, const QString& statement, const QVariantMap& values)
{
    if (!query.prepare(statement)) {
        WriteLog(ErrorText(query.lastError()));
        return false;
    }
    for (auto it = values.cbegin(); it != values.cend(); ++it)
        query.bindValue(QLatin1Char(':') + it.key(), it.value());
    if (!query.exec()) {
        WriteLog(ErrorText(query.lastError()));
        return false;
    }
    return true;
}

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

void TDoorlockRecordManager::Open(const QString& odbcConnection)
{
    RunOnWorker([&] {
        FOpen = false;
        QString driver;
        QString name;
        if (!odbcConnection.isEmpty()) {
            driver = QStringLiteral("QODBC");
            name = odbcConnection;
        } else {
            QFile file(DatabasePath);
            if (!file.exists() || !file.open(QIODevice::ReadOnly)) {
                FOpenError = QStringLiteral("Could not find file '%1'.").arg(DatabasePath);
                WriteLog(FOpenError);
                return;
            }
            const QByteArray head = file.read(32);
            const QByteArray jetMark = head.mid(4, 15);
            if (head.startsWith(QByteArray("SQLite format 3\0", 16))) {
                driver = QStringLiteral("QSQLITE");
                name = DatabasePath;
            } else if (jetMark == "Standard Jet DB" || jetMark == "Standard ACE DB") {
#ifdef Q_OS_WIN
                driver = QStringLiteral("QODBC");
                name = QStringLiteral("Driver={Microsoft Access Driver (*.mdb, *.accdb)};Dbq=%1;")
                           .arg(DatabasePath);
#else
                FOpenError = QStringLiteral("'%1' is a Jet database; it opens only through the "
                                            "Microsoft Access ODBC driver on Windows.")
                                 .arg(DatabasePath);
                WriteLog(FOpenError);
                return;
#endif
            } else {
                FOpenError = QStringLiteral("'%1' is not a database file.").arg(DatabasePath);
                WriteLog(FOpenError);
                return;
            }
        }
        QSqlDatabase db = QSqlDatabase::addDatabase(driver, FConnectionName);
        db.setDatabaseName(name);
        if (!db.open()) {
            FOpenError = ErrorText(db.lastError());
            WriteLog(FOpenError);
            return;
        }
        // SQLite keeps date-times as text; an ODBC source takes them as timestamps.
        FTextDates = driver == QLatin1String("QSQLITE");
        FOpen = true;
    });
}

QVariant TDoorlockRecordManager::DateTimeValue(const QDateTime& t) const
{
    if (FTextDates)
        return Clock::FormatDateTime(t);
    return QDateTime(t.date(), QTime(t.time().hour(), t.time().minute(), t.time().second()));
}

QDateTime TDoorlockRecordManager::GetLastCheckInTime(const QString& roomKey)
{
    QDateTime result;
    RunOnWorker([&] {
        if (!FOpen) {
            WriteLog(FOpenError);
            return;
        }
        QSqlQuery query(QSqlDatabase::database(FConnectionName, false));
        if (!Execute(query,
                     QStringLiteral("select LastCheckInTime from T_Room where RoomNo=:RoomNo"),
                     {{QStringLiteral("RoomNo"), Text(roomKey)}}))
            return;
        if (query.next()) {
            const QVariant value = query.value(0);
            if (value.isNull())
                return;
            if (value.typeId() == QMetaType::QDateTime) {
                const QDateTime stored = value.toDateTime();
                result = Clock::WallClock(stored.date(), stored.time());
            } else {
                result = Clock::ParseStoredDateTime(value.toString());
            }
        }
    });
    return result;
}

void TDoorlockRecordManager::UpdateLastCheckInTime(const QString& roomKey,
                                                   const QDateTime& lastCheckInTime)
{
    int changed = -1;
    RunOnWorker([&] {
        if (!FOpen) {
            WriteLog(FOpenError);
            return;
        }
        QSqlQuery query(QSqlDatabase::database(FConnectionName, false));
        if (Execute(query,
                    QStringLiteral("update T_Room set LastCheckInTime=:LastCheckInTime "
                                   "where RoomNo=:RoomNo"),
                    {{QStringLiteral("LastCheckInTime"), DateTimeValue(lastCheckInTime)},
                     {QStringLiteral("RoomNo"), Text(roomKey)}}))
            changed = query.numRowsAffected();
    });
    if (changed == 0)
        AddRoom(roomKey, lastCheckInTime);
}

void TDoorlockRecordManager::AddRoom(const QString& roomKey, const QDateTime& lastCheckInTime)
{
    RunOnWorker([&] {
        if (!FOpen) {
            WriteLog(FOpenError);
            return;
        }
        QSqlQuery query(QSqlDatabase::database(FConnectionName, false));
        if (Execute(query,
                    QStringLiteral("insert into T_Room(RoomNo, LastCheckInTime) "
                                   "Values(:RoomNo, :LastCheckInTime)"),
                    {{QStringLiteral("RoomNo"), Text(roomKey)},
                     {QStringLiteral("LastCheckInTime"), DateTimeValue(lastCheckInTime)}}))
            WriteLog(QStringLiteral("新建房间") + roomKey);
    });
}

void TDoorlockRecordManager::AddIssueCardRecord(
    const QString& registerId, const QString& cardNo, const QString& roomNo, int cardType,
    const QDateTime& lastCheckInTime, const QDateTime& checkInTime, const QDateTime& checkOutTime,
    bool isCopy, const QString& guestName, const QDateTime& opratingTime)
{
    RunOnWorker([&] {
        if (!FOpen) {
            WriteLog(FOpenError);
            return;
        }
        QSqlQuery query(QSqlDatabase::database(FConnectionName, false));
        Execute(
            query,
            QStringLiteral("insert into T_IssueCardRecord(RegisterId, CardNo, RoomNo, CardType, "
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
