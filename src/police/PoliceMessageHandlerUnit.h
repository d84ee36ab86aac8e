#pragma once

#include "MessageHandler.h"

class TGuest;

// Serves one PMS connection in police mode: whatever the request, the answer is the guest
// record the police device holds.
class TPoliceMessageHandler : public TMessageHandler {
public:
    using TMessageHandler::TMessageHandler;

    void HandleMessage(TConnection& thread, const QString& requestText) override;
    // Throws EConvertError (no response, no second log line) when GenderID is not an integer.
    void SendResponse(TConnection& thread, const TGuest* guest);
};

// The Guest element of a record, its texts escaped for XML.
// Throws EConvertError when the record's GenderID is not an integer.
QString GuestToXml(const TGuest& guest);
