#include "DoorlockMessageHandlerUnit.h"

#include "BaseDoorlockUnit.h"
#include "Clock.h"
#include "DoorlockRecordManagerUnit.h"
#include "EncoderTurnUnit.h"
#include "Error.h"
#include "GbkText.h"
#include "Globals.h"
#include "LogFileUnit.h"
#include "SysOptionUnit.h"
#include "XmlRequest.h"
#include "XmlText.h"

#include <QRegularExpression>
#include <mutex>
#include <optional>

namespace {

// A number is true when it is not zero, whatever its form (1.5, 1e3, beyond 32 bits); then
// True and False in any letter case; anything else is false.
bool CopyFlag(const QString& text)
{
    static const QRegularExpression number(
        QStringLiteral("^[+-]?([0-9]*)\\.?([0-9]*)(?:[eE][+-]?[0-9]+)?$"));
    const QString flag = text.trimmed();
    const QRegularExpressionMatch m = number.match(flag);
    if (m.hasMatch() && m.capturedLength(1) + m.capturedLength(2) > 0) {
        const QString digits = m.captured(1) + m.captured(2);
        return digits.count(QLatin1Char('0')) != digits.size();
    }
    return flag.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0;
}

} // namespace

QString TResponse::ToXml() const
{
    return QStringLiteral("<DoorResponse>") + XmlElement(QStringLiteral("RequestID"), RequestID) +
           XmlElement(QStringLiteral("ResultCode"), ResultCode) +
           XmlElement(QStringLiteral("ResultMessage"), ResultMessage) +
           XmlElement(QStringLiteral("CardNo"), QString::number(CardNo)) +
           QStringLiteral("</DoorResponse>");
}

void TDoorlockMessageHandler::HandleMessage(TConnection& thread, const QString& requestText)
{
    // From the moment the request has been read the exchange holds the encoder's turn, shared
    // with the test window: two cards for one room never interleave their look-up, write and
    // update, and waiting requests are served in the order they arrived.
    const std::lock_guard<TEncoderTurn> turn(EncoderTurn);
    const QString request = GbkRoundTrip(requestText);
    WriteLog(QStringLiteral("收到消息: \r\n") + request);

    const TXmlRequest document(request);
    TResponse response;
    const QString type = document.Type();
    WriteLog(QStringLiteral("执行操作->"));

    qint64 cardNo = 0;
    if (type == QLatin1String("IssueCard")) {
        const bool ok = DoIssueCard(document.Root(), cardNo);
        response.ResultCode = ok ? QStringLiteral("200") : QStringLiteral("500");
        response.ResultMessage = ok ? QStringLiteral("发卡成功") : QStringLiteral("发卡失败");
        response.CardNo = cardNo;
        const QString room = ChildText(document.Root(), 4);
        WriteLog(QStringLiteral("房间(") + room +
                 (ok ? QStringLiteral(")发卡成功") : QStringLiteral(")发卡失败")));
        // DoIssueCard has committed the card's journal row and the room's time: only now may
        // the PMS hear of the card.
        SendResponse(thread, response);
    } else if (type == QLatin1String("ReadCard")) {
        const bool ok = DoReadCard(cardNo);
        response.ResultCode = ok ? QStringLiteral("200") : QStringLiteral("500");
        response.ResultMessage = ok ? QStringLiteral("读卡成功") : QStringLiteral("读卡失败");
        if (ok) {
            response.CardNo = cardNo;
            WriteLog(QStringLiteral("读卡成功，卡号为：") + QString::number(cardNo));
        } else {
            WriteLog(QStringLiteral("读卡失败"));
        }
        SendResponse(thread, response);
    } else if (type == QLatin1String("EraseCard")) {
        const bool ok = DoEraseCard();
        response.ResultCode = ok ? QStringLiteral("200") : QStringLiteral("500");
        response.ResultMessage = ok ? QStringLiteral("注销卡成功 ") : QStringLiteral("注销卡失败 ");
        WriteLog(ok ? QStringLiteral("注销卡成功") : QStringLiteral("注销卡失败"));
        SendResponse(thread, response);
    }
    WriteLog(QStringLiteral("完成一次操作"));
}

bool TDoorlockMessageHandler::DoIssueCard(const pugi::xml_node& root, qint64& cardNo)
{
    QStringList values;
    for (int position = 1; position <= 10; ++position)
        values.append(ChildText(root, position));
    const QString& registerId = values[0];
    const QString& buildingCode = values[1];
    const QString& floorCode = values[2];
    const QString& roomNo = values[3];
    const QString& guestName = values[4];

    const int delayMinutes = SysOption ? SysOption->DelayMinutes : 0;
    const int delayMinutes2 = SysOption ? SysOption->DelayMinutes2 : 0;

    const QDateTime checkInTime = Clock::AddMinutes(
        Clock::ParseDateTime(values[5] + QLatin1Char(' ') + values[6]), -qint64(delayMinutes));
    const QDateTime checkOutTime = Clock::AddMinutes(
        Clock::ParseDateTime(values[7] + QLatin1Char(' ') + values[8]), delayMinutes2);
    const bool isCopy = CopyFlag(values[9]);
    return IssueGuestCard(registerId, buildingCode, floorCode, roomNo, guestName, checkInTime,
                          checkOutTime, isCopy, cardNo);
}

bool IssueGuestCard(const QString& registerId, const QString& buildingCode,
                    const QString& floorCode, const QString& roomNo, const QString& guestName,
                    const QDateTime& checkInTime, const QDateTime& checkOutTime, bool isCopy,
                    qint64& cardNo)
{
    const QString roomKey = buildingCode + floorCode + roomNo;
    std::optional<TDoorlockRecordManager::TTransaction> transaction;
    if (DoorlockRecordManager && SysOption && SysOption->UseNativeDoorlockDb)
        transaction.emplace(*DoorlockRecordManager, roomKey);
    const QDateTime cardStartTime = ChooseCardStartTime(roomKey, checkInTime, isCopy);
    const bool ok = Doorlock && Doorlock->WriteCard(registerId, buildingCode, floorCode, roomNo,
                                                    guestName, cardStartTime, cardStartTime,
                                                    checkOutTime, checkOutTime, isCopy, cardNo);
    RecordIssue(ok, registerId, cardNo, roomKey, cardStartTime, checkInTime, checkOutTime, isCopy,
                guestName);
    // The journal row is committed here (on its own above when the room store is off), before
    // the caller answers: a PMS that was told "200" finds its card in the journal whatever
    // happens to this process afterwards. Nothing may move this commit after the answer.
    if (transaction)
        transaction->Commit();
    return ok;
}

QDateTime ChooseCardStartTime(const QString& roomKey, const QDateTime& checkInTime, bool isCopy)
{
    if (!SysOption || !SysOption->UseNativeDoorlockDb)
        return checkInTime;
    const QDateTime fromNow = Clock::AddMinutes(Clock::Now(), -qint64(SysOption->DelayMinutes));
    if (!isCopy)
        return fromNow;
    const QDateTime stored =
        DoorlockRecordManager ? DoorlockRecordManager->GetLastCheckInTime(roomKey) : QDateTime();
    if (!stored.isNull())
        return stored;
    // Stored at once, so that the stay's next copies start with this one. A row that holds no
    // time (left by an older installation or another tool) gets this time too.
    if (DoorlockRecordManager)
        DoorlockRecordManager->UpdateLastCheckInTime(roomKey, fromNow);
    return fromNow;
}

void RecordIssue(bool written, const QString& registerId, qint64 cardNo, const QString& roomKey,
                 const QDateTime& cardStartTime, const QDateTime& checkInTime,
                 const QDateTime& checkOutTime, bool isCopy, const QString& guestName)
{
    if (!SysOption || !DoorlockRecordManager)
        return;
    if (written && SysOption->UseNativeDoorlockDb && !isCopy)
        DoorlockRecordManager->UpdateLastCheckInTime(roomKey, cardStartTime);
    if (SysOption->SaveDoorlockRecord)
        DoorlockRecordManager->AddIssueCardRecord(registerId, QString::number(cardNo), roomKey, 1,
                                                  cardStartTime, checkInTime, checkOutTime, isCopy,
                                                  guestName, Clock::Now());
}

bool TDoorlockMessageHandler::DoReadCard(qint64& cardNo)
{
    return Doorlock ? Doorlock->ReadCard(cardNo) : false;
}

bool TDoorlockMessageHandler::DoEraseCard()
{
    return Doorlock ? Doorlock->EraseCard() : false;
}

void TDoorlockMessageHandler::SendResponse(TConnection& thread, const TResponse& response)
{
    WriteResponseFrame(thread, response.ToXml());
}
