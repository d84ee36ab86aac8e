#pragma once

// Shared pieces of the test suites: a temporary log and store wired into the process-wide
// objects, a scripted door-lock device and a connection that keeps what was written to it.
#include "BaseDoorlockUnit.h"
#include "MessageHandler.h"

#include <QDateTime>
#include <QMutex>
#include <QStringList>
#include <QTemporaryDir>
#include <memory>

class TOption;
class TLogFile;
class TSysOption;
class TDoorlockRecordManager;

// Creates an empty Client.mdb from the schema the product ships.
bool CreateClientMdb(const QString& path);

// Rows of a table in a store file, each as its columns' texts joined by '|'.
QStringList TableRows(const QString& databasePath, const QString& select);

// A fresh folder with Option.ini settings, a daily log and (optionally) an open Client.mdb, installed
// as the process-wide objects for the lifetime of the fixture.
class TProcessFixture {
public:
    explicit TProcessFixture(bool withStore = true);
    ~TProcessFixture();

    QString Folder() const;
    QString DatabasePath() const;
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

class TRecordingConnection : public TConnection {
public:
    void Write(const QByteArray& bytes) override;
    QList<QByteArray> Writes;
    bool Fail = false;
};
