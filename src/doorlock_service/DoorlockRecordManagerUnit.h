#pragma once

#include <QDateTime>
#include <QList>
#include <QString>
#include <QThread>
#include <functional>

// The local record store: each room's card start time (T_Room) and the journal of issue
// attempts (T_IssueCardRecord). One worker thread owns the database connection and runs every
// operation, one at a time, while the caller waits. Database errors never reach the caller:
// their text is logged and the operation returns as if nothing was there.
class TDoorlockRecordManager {
public:
    TDoorlockRecordManager();
    ~TDoorlockRecordManager();
    TDoorlockRecordManager(const TDoorlockRecordManager&) = delete;
    TDoorlockRecordManager& operator=(const TDoorlockRecordManager&) = delete;

    // Opens DatabasePath by its format (SQLite, or Jet through ODBC on Windows), or the ODBC
    // connection string when one is given. The file is never created. A failure is logged.
    void Open(const QString& odbcConnection = QString());
    bool IsOpen() const { return FOpen; }

    // The room's stored time; a null value when there is no row, no value or an error.
    QDateTime GetLastCheckInTime(const QString& roomKey);
    void UpdateLastCheckInTime(const QString& roomKey, const QDateTime& lastCheckInTime);
    void AddRoom(const QString& roomKey, const QDateTime& lastCheckInTime);
    void AddIssueCardRecord(const QString& registerId, const QString& cardNo, const QString& roomNo,
                            int cardType, const QDateTime& lastCheckInTime,
                            const QDateTime& checkInTime, const QDateTime& checkOutTime,
                            bool isCopy, const QString& guestName, const QDateTime& opratingTime);

    QString DatabasePath;

private:
    void RunOnWorker(const std::function<void()>& work);
    QVariant DateTimeValue(const QDateTime& t) const;

    QThread FThread;
    QObject* FWorker; // lives on FThread, deleted there
    QString FConnectionName;
    QString FOpenError;
    bool FOpen = false;
    bool FTextDates = true;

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
