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
    RunOnWorker([&] {
        result.StoreOpen = FOpen;
        if (!FOpen)
            return;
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

        QSqlQuery query(QSqlDatabase::database(FConnectionName, false));
        query.setForwardOnly(true);
        if (!Execute(query, statement, values)) {
            result.Error = ErrorText(query.lastError());
            return;
        }
        while (query.next()) {
            if (result.Rows.size() >= maxRows) {
                result.MoreMatch = true;
                break;
            }
            TIssueCardEntry entry;
            entry.OpratingTime = StoredDateTime(query.value(0));
            entry.RoomNo = query.value(1).toString();
            entry.CardNo = query.value(2).toString();
            entry.GuestName = query.value(3).toString();
            entry.CardStart = StoredDateTime(query.value(4));
            entry.CardEnd = StoredDateTime(query.value(5));
            entry.IsCopy = query.value(6).toBool();
            entry.RegisterId = query.value(7).toString();
            result.Rows << entry;
        }
    });
    return result;
}
