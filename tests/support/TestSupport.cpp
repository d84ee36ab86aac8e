/*
 * Builds the shared test fixtures. SQL helpers open a store through a temporary named connection,
 * run the shipped schema or a select, and turn fields into text, and another helper counts commits
 * in an SQLite write-ahead log. TProcessFixture creates the options, log and store objects in its
 * temporary folder and points the process-wide pointers at them, clearing those pointers before it
 * destroys the objects. Frame, ReadBackAnswer and DoorResponse build and check protocol frames,
 * and ReadLogEntries splits a log file into entries. TFakeDoorlock records each device call under
 * its mutex, and TGatedDoorlock first holds each call it overrides at a gate.
 */
#include "TestSupport.h"

#include "Clock.h"
#include "DoorlockRecordManagerUnit.h"
#include "Error.h"
#include "GbkText.h"
#include "Globals.h"
#include "LogFileUnit.h"
#include "OptionUnit.h"
#include "SysOptionUnit.h"
#include "XmlRequest.h"

#include <QFile>
#include <QRegularExpression>
#include <QSettings>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QtEndian>

namespace {

bool IsConnectionString(const QString& store)
{
    return store.startsWith(QLatin1String("Driver="), Qt::CaseInsensitive);
}

// A store file through the SQLite driver, a connection string through ODBC.
template <class F> auto WithDatabase(const QString& store, F work)
{
    // The name comes from the address of the store string, so calls on different live strings use
    // different connection names.
    const QString name = QStringLiteral("test-support-") + QString::number(quintptr(&store));
    // The lambda's scope ends the QSqlDatabase handle before removeDatabase runs, and the work's
    // result is carried out of it.
    auto result = [&] {
        QSqlDatabase db = QSqlDatabase::addDatabase(
            IsConnectionString(store) ? QStringLiteral("QODBC") : QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(store);
        db.open();
        return work(db);
    }();
    QSqlDatabase::removeDatabase(name);
    return result;
}

bool RunSchema(const QString& store, const char* schemaPath)
{
    QFile schemaFile(QString::fromUtf8(schemaPath));
    if (!schemaFile.open(QIODevice::ReadOnly))
        return false;
    QString schema = QString::fromUtf8(schemaFile.readAll());
    // Comments are stripped before the split on ';', so a semicolon inside a comment cannot cut a
    // statement in two.
    schema.remove(QRegularExpression(QStringLiteral("--[^\n]*")));
    return WithDatabase(store, [&](QSqlDatabase& db) {
        QSqlQuery query(db);
        // Pieces left blank after stripping, such as the text after the last ';', are skipped; the
        // first statement that fails ends the run with false, and the statements before it stay
        // applied.
        for (const QString& statement : schema.split(QLatin1Char(';'), Qt::SkipEmptyParts))
            if (!statement.trimmed().isEmpty() && !query.exec(statement))
                return false;
        return true;
    });
}

QString FieldText(const QVariant& value)
{
    // NULL, date-times as wall-clock text from Clock, and Booleans as 1 or 0, so rows from SQLite
    // and from ODBC compare alike.
    if (value.isNull())
        return QStringLiteral("NULL");
    if (value.typeId() == QMetaType::QDateTime) {
        const QDateTime t = value.toDateTime();
        return Clock::FormatDateTime(Clock::WallClock(t.date(), t.time()));
    }
    if (value.typeId() == QMetaType::Bool)
        return value.toBool() ? QStringLiteral("1") : QStringLiteral("0");
    return value.toString();
}

} // namespace

QString SqliteOdbcDriver()
{
#ifdef Q_OS_WIN
    // On Windows the driver counts only when it is listed among the registry's installed ODBC
    // drivers.
    const QString name = QStringLiteral("SQLite3 ODBC Driver");
    const QSettings drivers(
        QStringLiteral("HKEY_LOCAL_MACHINE\\SOFTWARE\\ODBC\\ODBCINST.INI\\ODBC Drivers"),
        QSettings::NativeFormat);
    return drivers.contains(name) ? name : QString();
#else
    return QStringLiteral("SQLite3");
#endif
}

bool CreateClientMdb(const QString& path)
{
    return RunSchema(path, TARNELVEXA_SCHEMA);
}

bool CreateServerTables(const QString& connection)
{
    return RunSchema(connection, TARNELVEXA_SERVER_SCHEMA);
}

int WalCommits(const QString& databasePath)
{
    QFile wal(databasePath + QStringLiteral("-wal"));
    if (!wal.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray bytes = wal.readAll();
    const auto word = [&](qsizetype at) { return qFromBigEndian<quint32>(bytes.constData() + at); };
    // The 32-byte WAL header must be present before the page size at offset 8 and the salt at 16
    // are read.
    if (bytes.size() < 32)
        return 0;
    const qsizetype pageSize = word(8);
    const QByteArray salt = bytes.mid(16, 8);
    int commits = 0;
    // Each frame is a 24-byte header followed by one page; with 4096-byte pages the frames start
    // at 32, 4152, 8272. A partial last frame ends the count.
    for (qsizetype frame = 32; frame + 24 + pageSize <= bytes.size(); frame += 24 + pageSize) {
        if (bytes.mid(frame + 8, 8) != salt) // left over from an earlier generation of the log
            break;
        // A commit frame stores a non-zero database size after the commit at offset 4 of its
        // header; the other frames hold 0 there.
        if (word(frame + 4) != 0)
            ++commits;
    }
    return commits;
}

QStringList TableRows(const QString& store, const QString& select)
{
    return WithDatabase(store, [&](QSqlDatabase& db) {
        QStringList rows;
        QSqlQuery query(db);
        // A failed select comes back as one row starting with "error: ", so a test's comparison
        // shows the driver's message.
        if (!query.exec(select))
            return QStringList{QStringLiteral("error: ") + query.lastError().text()};
        while (query.next()) {
            QStringList fields;
            for (int i = 0; i < query.record().count(); ++i)
                fields << FieldText(query.value(i));
            rows << fields.join(QLatin1Char('|'));
        }
        return rows;
    });
}

TProcessFixture::TProcessFixture(bool withStore)
{
    // TOption and TSysOption both read the same Option.ini.
    OptionObject = std::make_unique<TOption>(Folder() + QStringLiteral("Option.ini"));
    LogObject = std::make_unique<TLogFile>(Folder() + QStringLiteral("test.LOG"));
    SysOptionObject = std::make_unique<TSysOption>(Folder() + QStringLiteral("Option.ini"));
    // The process-wide pointers borrow the fixture's objects, which the fixture keeps owning.
    Option = OptionObject.get();
    LogFile = LogObject.get();
    SysOption = SysOptionObject.get();
    if (withStore) {
        CreateClientMdb(DatabasePath());
        ReopenStore();
    }
}

TProcessFixture::~TProcessFixture()
{
    // Each process-wide pointer is cleared before or without freeing its object, so no code is
    // left reaching a freed store; the fixed clock is cleared as well, so the next test starts on
    // the real time.
    DoorlockRecordManager = nullptr;
    StoreObject.reset();
    SysOption = nullptr;
    LogFile = nullptr;
    Option = nullptr;
    Doorlock = nullptr;
    Clock::SetFixedNow({});
}

void TProcessFixture::ReopenStore()
{
    // The global is cleared first, so it never points to the store being freed.
    DoorlockRecordManager = nullptr;
    StoreObject.reset();
    StoreObject = std::make_unique<TDoorlockRecordManager>();
    StoreObject->DatabasePath = DatabasePath();
    // The store always gets the Client.mdb path and opens with whatever DatabaseConnection holds
    // at the time, which is why UseServer sets the connection before it reopens.
    StoreObject->Open(SysOptionObject->DatabaseConnection);
    DoorlockRecordManager = StoreObject.get();
}

QString TProcessFixture::Folder() const
{
    return Dir.path() + QLatin1Char('/');
}

QString TProcessFixture::DatabasePath() const
{
    return Folder() + QStringLiteral("Client.mdb");
}

QString TProcessFixture::Store() const
{
    return SysOptionObject->DatabaseConnection.isEmpty() ? DatabasePath()
                                                         : SysOptionObject->DatabaseConnection;
}

void TProcessFixture::UseServer(const QString& connection)
{
    // The tables are created before the connection is set, so the store opens a database that
    // already has its tables.
    CreateServerTables(connection);
    SysOptionObject->DatabaseConnection = connection;
    ReopenStore();
}

QByteArray Frame(const QString& text)
{
    return text.toUtf8() + QByteArray(1, '\0');
}

QStringList ReadBackAnswer(const QByteArray& frame)
{
    // Exactly one NUL, at the end: "x\0" passes, while "x\0y\0" and "x" are rejected.
    if (!frame.endsWith('\0') || frame.count('\0') != 1)
        return {QStringLiteral("(not one frame)")};
    try {
        const TXmlRequest answer(QString::fromUtf8(frame.chopped(1)));
        QStringList leaves;
        // Walks the tree depth first; an element with no element children becomes a leaf, so for
        // <A><B>1</B><C>2</C></A> the entries are B=1 and C=2.
        std::function<void(const pugi::xml_node&)> collect = [&](const pugi::xml_node& element) {
            if (!element.find_child(
                    [](const pugi::xml_node& n) { return n.type() == pugi::node_element; })) {
                leaves << QString::fromUtf8(element.name()) + QLatin1Char('=') +
                              QString::fromUtf8(element.text().get());
                return;
            }
            for (const pugi::xml_node& child : element.children())
                if (child.type() == pugi::node_element)
                    collect(child);
        };
        collect(answer.Root());
        return leaves;
    } catch (const Exception& e) {
        // The Exception comes from TXmlRequest failing to parse the text.
        return {QStringLiteral("(not well-formed: ") + e.Message() + QLatin1Char(')')};
    }
}

QString DoorResponse(const QString& code, const QString& message, qint64 cardNo)
{
    // Code and message fill %1 and %2 in one pass, so a % sign in either is not substituted again;
    // the card number then fills %3.
    return QStringLiteral("<DoorResponse><RequestID></RequestID><ResultCode>%1</ResultCode>"
                          "<ResultMessage>%2</ResultMessage><CardNo>%3</CardNo></DoorResponse>")
        .arg(code, message)
        .arg(cardNo);
}

QStringList TProcessFixture::LogEntries() const
{
    return ReadLogEntries(LogObject->FileName);
}

QStringList ReadLogEntries(const QString& fileName)
{
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    // The stamp "yyyy-MM-dd hh:mm:ss " is 20 characters, which mid(20) drops.
    static const QRegularExpression stamp(
        QStringLiteral("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d "));
    QStringList entries;
    QStringList lines = FromGbk(file.readAll()).split(QStringLiteral("\r\n"));
    // The text ends with CR LF, so the last piece of the split is empty; lines before the first
    // stamped line are dropped.
    lines.removeLast();
    for (const QString& line : lines) {
        if (stamp.match(line).hasMatch())
            entries << line.mid(20);
        else if (!entries.isEmpty())
            entries.last() += QStringLiteral("\r\n") + line;
    }
    return entries;
}

static QString Stamp(const QDateTime& t)
{
    return Clock::FormatDateTime(t);
}

void TFakeDoorlock::ShowOptions()
{
    QMutexLocker locker(&Lock);
    Calls << QStringLiteral("ShowOptions");
}

bool TFakeDoorlock::OpenPort()
{
    QMutexLocker locker(&Lock);
    Calls << QStringLiteral("OpenPort");
    return Result;
}

void TFakeDoorlock::Beep()
{
    QMutexLocker locker(&Lock);
    Calls << QStringLiteral("Beep");
}

bool TFakeDoorlock::ClosePort()
{
    QMutexLocker locker(&Lock);
    Calls << QStringLiteral("ClosePort");
    return Result;
}

bool TFakeDoorlock::WriteCard(const QString& RegisterId, const QString& BuildingCode,
                              const QString& FloorCode, const QString& RoomNo,
                              const QString& GuestName, const QDateTime& CheckInTime,
                              const QDateTime& CheckInTime2, const QDateTime& CheckOutTime,
                              const QDateTime& CheckOutTime2, bool IsCopy, qint64& CardNo)
{
    QMutexLocker locker(&Lock);
    // CardNo is recorded as the caller passed it, before a successful call replaces it.
    Calls << QStringList{QStringLiteral("WriteCard"),
                         RegisterId,
                         BuildingCode,
                         FloorCode,
                         RoomNo,
                         GuestName,
                         Stamp(CheckInTime),
                         Stamp(CheckInTime2),
                         Stamp(CheckOutTime),
                         Stamp(CheckOutTime2),
                         IsCopy ? QStringLiteral("copy") : QStringLiteral("new"),
                         QString::number(CardNo)}
                 .join(QLatin1Char('|'));
    // The device note goes into the log while Lock is still held, so the note and the Calls entry
    // stay in the same order across threads.
    WriteLog(QStringLiteral("device: WriteCard"));
    // On failure CardNo keeps the caller's value.
    if (Result)
        CardNo = CardNoToReport;
    return Result;
}

bool TFakeDoorlock::ReadCard(qint64& CardNo)
{
    QMutexLocker locker(&Lock);
    Calls << QStringLiteral("ReadCard|") + QString::number(CardNo);
    WriteLog(QStringLiteral("device: ReadCard"));
    if (Result)
        CardNo = CardNoToReport;
    return Result;
}

bool TFakeDoorlock::EraseCard()
{
    QMutexLocker locker(&Lock);
    Calls << QStringLiteral("EraseCard");
    WriteLog(QStringLiteral("device: EraseCard"));
    return Result;
}

void TGatedDoorlock::Pass()
{
    QMutexLocker locker(&FGateLock);
    // A call counts as arrived before it waits, so Arrived tells the test how many calls are
    // blocked at the gate.
    ++FArrived;
    // The loop checks FOpen again after each wake, so only Open lets a call through.
    while (!FOpen)
        FOpened.wait(&FGateLock);
}

void TGatedDoorlock::Open()
{
    QMutexLocker locker(&FGateLock);
    // FOpen is never reset, so every call after Open passes the gate without waiting.
    FOpen = true;
    FOpened.wakeAll();
}

int TGatedDoorlock::Arrived() const
{
    QMutexLocker locker(&FGateLock);
    return FArrived;
}

bool TGatedDoorlock::OpenPort()
{
    // The gate comes before the base call, so Calls gets the entry only after Open; ShowOptions is
    // not overridden and never waits.
    Pass();
    return TFakeDoorlock::OpenPort();
}

void TGatedDoorlock::Beep()
{
    Pass();
    TFakeDoorlock::Beep();
}

bool TGatedDoorlock::ClosePort()
{
    Pass();
    return TFakeDoorlock::ClosePort();
}

bool TGatedDoorlock::WriteCard(const QString& RegisterId, const QString& BuildingCode,
                               const QString& FloorCode, const QString& RoomNo,
                               const QString& GuestName, const QDateTime& CheckInTime,
                               const QDateTime& CheckInTime2, const QDateTime& CheckOutTime,
                               const QDateTime& CheckOutTime2, bool IsCopy, qint64& CardNo)
{
    Pass();
    return TFakeDoorlock::WriteCard(RegisterId, BuildingCode, FloorCode, RoomNo, GuestName,
                                    CheckInTime, CheckInTime2, CheckOutTime, CheckOutTime2, IsCopy,
                                    CardNo);
}

bool TGatedDoorlock::ReadCard(qint64& CardNo)
{
    Pass();
    return TFakeDoorlock::ReadCard(CardNo);
}

bool TGatedDoorlock::EraseCard()
{
    Pass();
    return TFakeDoorlock::EraseCard();
}

void TRecordingConnection::Write(const QByteArray& bytes)
{
    // A failing write throws before anything is recorded, so Writes holds only the bytes that were
    // accepted.
    if (Fail)
        throw Exception(QStringLiteral("peer gone"));
    Writes << bytes;
}
