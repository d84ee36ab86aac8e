#pragma once

#include "MessageHandler.h"

#include <QDateTime>
#include <QString>

namespace pugi {
class xml_node;
}

// The answer to one door-lock request.
class TResponse {
public:
    QString RequestID; // never assigned
    QString ResultCode;
    QString ResultMessage;
    qint64 CardNo = 0;

    QString ToXml() const;
};

// Writes one guest card for the room by the issuing rules and records it: the start from
// ChooseCardStartTime, the card on the registered device, then RecordIssue. With the room store
// on, the store steps are one transaction that holds the room against every other interface
// sharing the database; the room's time and the journal row are committed before this returns.
// The PMS handler passes the check-in less DelayMinutes and the check-out plus DelayMinutes2,
// the test window the typed-in times.
bool IssueGuestCard(const QString& registerId, const QString& buildingCode,
                    const QString& floorCode, const QString& roomNo, const QString& guestName,
                    const QDateTime& checkInTime, const QDateTime& checkOutTime, bool isCopy,
                    qint64& cardNo);

// The card's start under the store setting: the given check-in with the store off; with it on,
// now less DelayMinutes for a new card, the room's stored time for a copy (stored at once when
// the room has none, or none that reads as a time).
QDateTime ChooseCardStartTime(const QString& roomKey, const QDateTime& checkInTime, bool isCopy);
// After the write: a new card written with the store on becomes the room's time; with the
// journal on, the attempt is journaled whatever its outcome.
void RecordIssue(bool written, const QString& registerId, qint64 cardNo, const QString& roomKey,
                 const QDateTime& cardStartTime, const QDateTime& checkInTime,
                 const QDateTime& checkOutTime, bool isCopy, const QString& guestName);

// Serves one PMS connection in door-lock mode: IssueCard, ReadCard, EraseCard.
class TDoorlockMessageHandler : public TMessageHandler {
public:
    using TMessageHandler::TMessageHandler;

    // Throws (no response, no closing log line) for a request that is not XML, has no root, or
    // is an IssueCard request without all its children or with a date that does not parse.
    void HandleMessage(TConnection& thread, const QString& requestText) override;

    bool DoIssueCard(const pugi::xml_node& root, qint64& cardNo);
    bool DoReadCard(qint64& cardNo);
    bool DoEraseCard();
    void SendResponse(TConnection& thread, const TResponse& response);
};
