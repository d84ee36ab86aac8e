#pragma once

#include "MessageHandler.h"

#include <QString>

// The member-card service's own response record; it shares its name with the door-lock
// service's, each in its own unit.
namespace MemberMessageHandlerUnit {

class TResponse {
public:
    QString RequestID; // never set
    QString ResultCode;
    QString ResultMessage;
    QString CardNo;
    QString Password; // declared fifth, written last
    QString ExpireDate;
    QString GuestName;
    QString Score;

    QString ToXml() const;
};

} // namespace MemberMessageHandlerUnit

// Serves one PMS connection in member-card mode: WriteMemberCard and ReadMemberCard.
class TMemberMessageHandler : public TMessageHandler {
public:
    using TMessageHandler::TMessageHandler;

    // Throws (no response) for a request that is not well-formed XML, has no root, lacks a
    // required child, or asks to read with a second child that is no integer.
    void HandleMessage(TConnection& thread, const QString& requestText) override;
    void SendResponse(TConnection& thread, const MemberMessageHandlerUnit::TResponse& response);

    // Keeps ASCII letters and digits only.
    static QString FilterCardNo(const QString& cardNo);
};
