#pragma once

// Shared pieces of the test suites: a temporary log and store wired into the process-wide
// objects, a scripted door-lock device and a connection that keeps what was written to it.
#include "BaseDoorlockUnit.h"
#include "MessageHandler.h"

#include <QDateTime>
#include <QMutex>
#include <QStringList>
#include <QTemporaryDir>
#include <QWaitCondition>
#include <QWidget>
#include <functional>
#include <memory>

class TOption;
class TLogFile;
class TSysOption;
class TDoorlockRecordManager;

// A response frame: the UTF-8 text and one 0x00 byte.
QByteArray Frame(const QString& text);
// The door-lock service's answer text.
QString DoorResponse(const QString& code, const QString& message, qint64 cardNo);
// An answer frame read back as a PMS would, checked as strictly as requests are: its elements
// without element children, in document order, as "name=text". One entry "(...)" saying what
// is wrong when the frame is not one well-formed document followed by one 0x00.
QStringList ReadBackAnswer(const QByteArray& frame);
// A daily log's entries without their time stamps; an entry that spans lines keeps its CR LF.
QStringList ReadLogEntries(const QString& fileName);

// A window's control by its name; the test stops when the control is missing.
template <class T = QWidget> T* FindChild(QObject& parent, const char* name)
{
    T* child = parent.findChild<T*>(QString::fromLatin1(name));
    if (!child)
        qFatal("no control %s", name);
    return child;
}

// Runs one request through a fresh handler; what it wrote, and whether the exchange failed.
template <class THandler> QByteArray HandleRequest(const QString& request, bool* failed = nullptr);

// The SQLite ODBC driver by the name its set-up registers: unixODBC's "SQLite3" on Linux,
// "SQLite3 ODBC Driver" on Windows; empty when Windows has none (none is packaged for wine).
QString SqliteOdbcDriver();

// Creates an empty Client.mdb from the schema the product ships.
bool CreateClientMdb(const QString& path);
// Creates the two tables in an empty server database (an ODBC connection string).
bool CreateServerTables(const QString& connection);

// Rows of a table in a store file or an ODBC connection string, each as its columns' texts
// joined by '|', date-times and Booleans in the text form of a Client.mdb file.
QStringList TableRows(const QString& store, const QString& select);

// Transactions committed to an SQLite store in write-ahead-log mode since its log was last
// started over: the commit frames of its -wal file.
int WalCommits(const QString& databasePath);

// A fresh folder with Option.ini settings, a daily log and (optionally) an open Client.mdb,
// installed as the process-wide objects for the lifetime of the fixture.
class TProcessFixture {
public:
    explicit TProcessFixture(bool withStore = true);
    ~TProcessFixture();

    QString Folder() const;
    QString DatabasePath() const;
    // The store in use: DatabaseConnection when one is set, else Client.mdb.
    QString Store() const;
    // Moves the store to an empty server database and opens it there.
    void UseServer(const QString& connection);
    // The log's entries without their time stamps; an entry that spans lines keeps its CR LF.
    QStringList LogEntries() const;
    void ReopenStore();

    QTemporaryDir Dir;
    std::unique_ptr<TOption> OptionObject;
    std::unique_ptr<TLogFile> LogObject;
    std::unique_ptr<TSysOption> SysOptionObject;
    std::unique_ptr<TDoorlockRecordManager> StoreObject;
};

// A door-lock device that answers as the test says and remembers what it was asked.
class TFakeDoorlock : public TBaseDoorlock {
public:
    void ShowOptions() override;
    bool OpenPort() override;
    void Beep() override;
    bool ClosePort() override;
    bool WriteCard(const QString& RegisterId, const QString& BuildingCode, const QString& FloorCode,
                   const QString& RoomNo, const QString& GuestName, const QDateTime& CheckInTime,
                   const QDateTime& CheckInTime2, const QDateTime& CheckOutTime,
                   const QDateTime& CheckOutTime2, bool IsCopy, qint64& CardNo) override;
    bool ReadCard(qint64& CardNo) override;
    bool EraseCard() override;

    bool Result = true;
    qint64 CardNoToReport = 12345678;
    QStringList Calls; // one line per call: name and arguments joined by '|'
    QMutex Lock;
};

// A fake device whose operations stop at a gate until the test opens it, as a busy encoder
// would; the calls are recorded once they pass.
class TGatedDoorlock : public TFakeDoorlock {
public:
    bool OpenPort() override;
    void Beep() override;
    bool ClosePort() override;
    bool WriteCard(const QString& RegisterId, const QString& BuildingCode, const QString& FloorCode,
                   const QString& RoomNo, const QString& GuestName, const QDateTime& CheckInTime,
                   const QDateTime& CheckInTime2, const QDateTime& CheckOutTime,
                   const QDateTime& CheckOutTime2, bool IsCopy, qint64& CardNo) override;
    bool ReadCard(qint64& CardNo) override;
    bool EraseCard() override;

    // Lets every waiting and every later call through.
    void Open();
    // Calls that have reached the gate so far.
    int Arrived() const;

private:
    void Pass();

    mutable QMutex FGateLock;
    QWaitCondition FOpened;
    bool FOpen = false;
    int FArrived = 0;
};

class TRecordingConnection : public TConnection {
public:
    void Write(const QByteArray& bytes) override;
    QList<QByteArray> Writes;
    bool Fail = false;
};

template <class THandler> QByteArray HandleRequest(const QString& request, bool* failed)
{
    THandler handler(nullptr);
    TRecordingConnection connection;
    bool threw = false;
    try {
        handler.HandleMessage(connection, request);
    } catch (const std::exception&) {
        threw = true;
    }
    if (failed)
        *failed = threw;
    return connection.Writes.join();
}
