/*
 * Answers member-card requests. The text is passed through GbkRoundTrip and logged, then parsed as
 * XML, and the root's type chooses a write or a read on MemberDevice. Children are taken by
 * position, not by name. The result goes back as one DoorResponse element through
 * WriteResponseFrame. A request of any other type gets no response.
 */
#include "MemberMessageHandlerUnit.h"

#include "BaseMemberUnit.h"
#include "Error.h"
#include "GbkText.h"
#include "Globals.h"
#include "LogFileUnit.h"
#include "XmlRequest.h"

#include <QStringList>

using MemberMessageHandlerUnit::TResponse;

namespace {

// Escapes the text with XmlText; the tag name is used as given.
QString Element(const char* name, const QString& text)
{
    const QString tag = QString::fromLatin1(name);
    return QLatin1Char('<') + tag + QLatin1Char('>') + XmlText(text) + QStringLiteral("</") + tag +
           QLatin1Char('>');
}

// The integer value of an optional child; -1 when it is missing or no integer.
int Channel(const pugi::xml_node& root, int position)
{
    int channel = -1;
    if (!HasChild(root, position) || !TryParseDecimal(ChildText(root, position), channel))
        return -1;
    return channel;
}

} // namespace

QString TResponse::ToXml() const
{
    // Every element is written even when empty, so each reply has all eight children.
    return QStringLiteral("<DoorResponse>") + Element("RequestID", RequestID) +
           Element("ResultCode", ResultCode) + Element("ResultMessage", ResultMessage) +
           Element("CardNo", CardNo) + Element("ExpireDate", ExpireDate) +
           Element("GuestName", GuestName) + Element("Score", Score) +
           Element("Password", Password) + QStringLiteral("</DoorResponse>");
}

QString TMemberMessageHandler::FilterCardNo(const QString& cardNo)
{
    QString kept;
    // Only the three ASCII ranges are kept, so other letters and digits are dropped too; "12-AB 3"
    // becomes "12AB3".
    for (const QChar c : cardNo)
        if ((c >= QLatin1Char('0') && c <= QLatin1Char('9')) ||
            (c >= QLatin1Char('A') && c <= QLatin1Char('Z')) ||
            (c >= QLatin1Char('a') && c <= QLatin1Char('z')))
            kept += c;
    return kept;
}

void TMemberMessageHandler::HandleMessage(TConnection& thread, const QString& requestText)
{
    const QString request = GbkRoundTrip(requestText);
    WriteLog(QStringLiteral("收到消息: \r\n") + request);
    const TXmlRequest document(request);
    const pugi::xml_node root = document.Root();
    const QString type = document.Type();
    TResponse response;

    if (type == QLatin1String("WriteMemberCard")) {
        // Position 1 is echoed back in the reply and also passed to the device as CardNo.
        const QString cardNo = ChildText(root, 1);
        QStringList texts;
        for (int position = 0; position <= 4; ++position)
            texts << ChildText(root, position);
        // Position 5 is optional. An absent child or a non-integer gives -1, the hotel's own
        // member card.
        const int channel = Channel(root, 5);
        // A missing device counts as a failed write and gives code 500.
        const bool ok = MemberDevice &&
                        MemberDevice->WriteCard(texts[1], texts[2], texts[3], texts[4], channel);
        response.ResultCode = ok ? QStringLiteral("200") : QStringLiteral("500");
        response.ResultMessage = ok ? QStringLiteral("写卡成功") : QStringLiteral("写卡失败");
        response.CardNo = cardNo;
        WriteLog((ok ? QStringLiteral("写卡成功,卡号为:") : QStringLiteral("写卡失败,卡号为:")) +
                 cardNo);
        SendResponse(thread, response);
    } else if (type == QLatin1String("ReadMemberCard")) {
        int option = 0;
        // The option must be an integer. Only 1 asks the device to read options; any other value
        // reads without them.
        if (!TryParseDecimal(ChildText(root, 1), option))
            throw EConvertError(
                QStringLiteral("'%1' is not a valid integer value").arg(ChildText(root, 1)));
        const int channel = Channel(root, 2);
        QString cardNo, password, expireDate, guestName, score;
        const bool ok =
            MemberDevice && MemberDevice->ReadCard(option == 1, cardNo, password, expireDate,
                                                   guestName, score, channel);
        response.ResultCode = ok ? QStringLiteral("200") : QStringLiteral("500");
        response.ResultMessage = ok ? QStringLiteral("读卡成功") : QStringLiteral("读卡失败");
        // On failure the data fields stay empty in the reply.
        if (ok) {
            // The card number is filtered before it is replied and logged; the other fields go
            // back as the device gave them.
            response.CardNo = FilterCardNo(cardNo);
            response.Password = password;
            response.ExpireDate = expireDate;
            response.GuestName = guestName;
            response.Score = score;
            WriteLog(QStringLiteral("读卡成功，卡号为：") + response.CardNo);
        } else {
            WriteLog(QStringLiteral("读卡失败"));
        }
        SendResponse(thread, response);
    }
}

void TMemberMessageHandler::SendResponse(TConnection& thread, const TResponse& response)
{
    WriteResponseFrame(thread, response.ToXml());
}
