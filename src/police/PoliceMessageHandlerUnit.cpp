/*
 * Answers each police-mode request with the guest record the police device holds, as XML inside a
 * PoliceResponse element. HandleMessage logs the request and passes the device's record to
 * SendResponse; that record is nullptr when no device is set or the device holds none.
 * SendResponse builds the body through GuestToXml, logs it and writes it as one frame.
 */
#include "PoliceMessageHandlerUnit.h"

#include "BasePoliceUnit.h"
#include "Error.h"
#include "Globals.h"
#include "LogFileUnit.h"
#include "XmlRequest.h"

namespace {

// Only the text is escaped through XmlText; the tag name is used as given.
QString Element(const char* name, const QString& text)
{
    const QString tag = QString::fromLatin1(name);
    return QLatin1Char('<') + tag + QLatin1Char('>') + XmlText(text) + QStringLiteral("</") + tag +
           QLatin1Char('>');
}

} // namespace

QString GuestToXml(const TGuest& guest)
{
    // GenderID is parsed before any XML is built, so a non-integer value throws before anything is
    // logged or sent.
    int gender = 0;
    if (!TryParseDecimal(guest.GenderID, gender))
        throw EConvertError(
            QStringLiteral("'%1' is not a valid integer value").arg(guest.GenderID));
    // IdCardTypeID is always 11, whatever the record's IdCardType. SalutationID is the parsed
    // gender plus one, so "0" gives 1 and "1" gives 2; widening to 64 bits keeps the largest int
    // from overflowing.
    return QStringLiteral("<Guest>") + Element("RoomNo", guest.RoomNo) +
           Element("EnterTime", guest.EnterTime) +
           QStringLiteral("<IdCardTypeID>11</IdCardTypeID>") + Element("IdCardNo", guest.IdCardNo) +
           Element("Name", guest.Name) + Element("Nationality", guest.Nationality) +
           Element("GenderID", guest.GenderID) +
           Element("SalutationID", QString::number(qint64(gender) + 1)) +
           Element("CountryCode", guest.CountryCode) + Element("ProvinceCode", guest.ProvinceCode) +
           Element("Address", guest.Address) + Element("Birthday", guest.Birthday) +
           QStringLiteral("</Guest>");
}

void TPoliceMessageHandler::HandleMessage(TConnection& thread, const QString& requestText)
{
    WriteLog(QStringLiteral("收到消息: \r\n") + requestText);
    // The request is never read: every request asks for the record the reader holds now.
    SendResponse(thread, PoliceDevice ? PoliceDevice->GetGuest() : nullptr);
}

void TPoliceMessageHandler::SendResponse(TConnection& thread, const TGuest* guest)
{
    // A null guest gives an empty PoliceResponse element, which stands for no record.
    const QString response = guest ? QStringLiteral("<PoliceResponse>") + GuestToXml(*guest) +
                                         QStringLiteral("</PoliceResponse>")
                                   : QStringLiteral("<PoliceResponse></PoliceResponse>");
    WriteLog(QStringLiteral("返回结果: \r\n") + response);
    WriteResponseFrame(thread, response);
}
