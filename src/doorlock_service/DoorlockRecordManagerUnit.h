#pragma once

#include <QAtomicPointer>
#include <QDateTime>
#include <QList>
#include <QMutex>
#include <QSqlQuery>
#include <QString>
#include <QThread>
#include <QVariantMap>
#include <functional>
#include <optional>

class QSqlDatabase;

// The local record store: each room's card start time (T_Room) and the journal of issue
// attempts (T_IssueCardRecord), in Client.mdb or in a database server shared by several front
// desks. One worker thread owns the database connection and runs every operation, one at a
// time, while the caller waits. Database errors never reach the caller: their text is logged
// and the operation returns as if nothing was there.
class TDoorlockRecordManager {
public:
    TDoorlockRecordManager();
    ~TDoorlockRecordManager();
    TDoorlockRecordManager(const TDoorlockRecordManager&) = delete;
    TDoorlockRecordManager& operator=(const TDoorlockRecordManager&) = delete;

    // Opens DatabasePath by its format (SQLite, or Jet through ODBC on Windows), or the ODBC
    // connection string when one is given. The file is never created. A failure is logged; the
    // next operation tries again, so a store that comes back later is used without a restart.
    void Open(const QString& odbcConnection = QString());
    // The same open, left to run on the store's thread while the caller goes on (start-up does
    // not wait for the database driver to load before it listens); its failure is logged when
    // it ends, and every operation, IsOpen included, waits for it.
    void BeginOpen(const QString& odbcConnection = QString());
    bool IsOpen();

    // The room's stored time; a null value when there is no row, no value or an error.
    QDateTime GetLastCheckInTime(const QString& roomKey);
    void UpdateLastCheckInTime(const QString& roomKey, const QDateTime& lastCheckInTime);
    void AddRoom(const QString& roomKey, const QDateTime& lastCheckInTime);
    void AddIssueCardRecord(const QString& registerId, const QString& cardNo, const QString& roomNo,
                            int cardType, const QDateTime& lastCheckInTime,
                            const QDateTime& checkInTime, const QDateTime& checkOutTime,
                            bool isCopy, const QString& guestName, const QDateTime& opratingTime);

    // The store steps of one card (look-up, room, journal row) as one transaction, committed
    // together. The room is held from the start to the commit against every other interface
    // sharing the database, so that no other desk reads or changes its time in between. The
    // operations called meanwhile by the thread that began it belong to it; other threads wait
    // for its end. An error in one step is logged and leaves the other steps' writes standing.
    class TTransaction {
    public:
        TTransaction(TDoorlockRecordManager& store, const QString& roomKey);
        ~TTransaction(); // commits when Commit was not called (a card may be on the encoder)
        TTransaction(const TTransaction&) = delete;
        TTransaction& operator=(const TTransaction&) = delete;
        void Commit();

    private:
        TDoorlockRecordManager* FStore;
    };

    QString DatabasePath;

private:
    struct TWrite {
        QString Statement;
        QVariantMap Values;
    };

    void RunOnWorker(const std::function<void()>& work);
    std::function<void()> OpenWork(const QString& odbcConnection);
    void Operation(const std::function<void()>& work);

    // Worker thread only.
    bool OpenDatabase();
    bool Reconnect();
    QSqlDatabase Database() const;
    std::optional<QSqlQuery> Run(const QString& statement, const QVariantMap& values,
                                 bool logError = true);
    std::optional<QSqlQuery> TryRun(const QString& statement, const QVariantMap& values,
                                    QString& error);
    std::optional<QSqlQuery> Write(const QString& statement, const QVariantMap& values);
    QVariant DateTimeValue(const QDateTime& t) const;
    QDateTime StoredTime(const QString& roomKey, const QVariant& value) const;
    QDateTime LookUp(const QString& roomKey);
    void StoreRoomTime(const QString& roomKey, const QDateTime& t);
    void InsertRoom(const QString& roomKey, const QDateTime& t);
    void Begin(const QString& roomKey);
    bool StartTransaction();
    void HoldRoom(const QString& roomKey);
    void Finish();

    QThread FThread;
    QObject* FWorker; // lives on FThread, deleted there
    QString FConnectionName;
    QString FConnectionString;
    QString FOpenError;
    bool FOpen = false;
    bool FSqlite = true;      // the embedded driver: date-times as text, BEGIN IMMEDIATE
    bool FPostgreSql = false; // where a failed statement would end the whole transaction
    bool FOpenAttempted = false;

    // The transaction in progress, if any.
    QMutex FTurn;
    QAtomicPointer<QThread> FTransactionThread;
    bool FInTransaction = false;
    int FStatementsInTransaction = 0;
    QString FPlaceholderRoom; // a row without a time, added only to hold the room
    QList<TWrite> FWrites;    // run again one by one when the commit fails

    // ---- The card journal, read at the front desk ------------------------------------------
public:
    struct TIssueCardFilter {
        QString RoomKey;   // part of the room key; empty: every room
        QString GuestName; // part of the guest's name; empty: every guest
        QDateTime From;    // issued at or after; null: no lower bound
        QDateTime Until;   // issued before; null: no upper bound
    };
    struct TIssueCardEntry {
        QDateTime OpratingTime;
        QString RoomNo;
        QString CardNo;
        QString GuestName;
        QDateTime CardStart; // LastCheckInTime, the start written on the card
        QDateTime CardEnd;   // CheckOutTime, the end written on the card
        bool IsCopy = false;
        QString RegisterId;
    };
    struct TIssueCardEntries {
        bool StoreOpen = false;
        QString Error; // the database's text when the look-up failed (also logged)
        QList<TIssueCardEntry> Rows;
        bool MoreMatch = false; // more than maxRows rows match the filter
    };
    // The journal rows that match, newest first, at most maxRows of them: one statement on the
    // store's thread, so a card request waits for no more than that.
    TIssueCardEntries FindIssueCardRecords(const TIssueCardFilter& filter, int maxRows);
};
