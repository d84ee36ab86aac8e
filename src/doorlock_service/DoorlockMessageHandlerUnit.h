#pragma once

#include "MessageHandler.h"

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
