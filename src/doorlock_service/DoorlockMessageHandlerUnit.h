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

// The card's start under the store setting: the given check-in with the store off; with it on,
// now less DelayMinutes for a new card, the room's stored time for a copy (stored at once when
// the room has none).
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

    // Throws (no response, no closing log line) for a request that is not well-formed XML, has
    // no root, or is an IssueCard request without all its children or with a date that does not
    // parse.
    void HandleMessage(TConnection& thread, const QString& requestText) override;

    bool DoIssueCard(const pugi::xml_node& root, qint64& cardNo);
    bool DoReadCard(qint64& cardNo);
    bool DoEraseCard();
    void SendResponse(TConnection& thread, const TResponse& response);
};
