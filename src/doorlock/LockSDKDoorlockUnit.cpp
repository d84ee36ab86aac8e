/*
 * Adapts the vendor library to TBaseDoorlock. OpenPort loads LockSDK.dll from the exe folder,
 * records what it found in FState and configures the lock type. Later operations look up their
 * export by name on each call; while the library is not loaded the lookup gives null, and they
 * return false without logging. Each operation holds FLock and passes the shared CardData buffer
 * to the library. A failure logs the text from ErrorText. A success logs the raw card data and
 * takes the card number from its first eight hex characters.
 */
#include "LockSDKDoorlockUnit.h"

#include "Clock.h"
#include "Error.h"
#include "ExeFolder.h"
#include "GbkText.h"
#include "Globals.h"
#include "LogFileUnit.h"
#include "OperatorNotification.h"
#include "OptionUnit.h"

#include <QFile>
#include <cctype>

std::function<void()> TLockSDKDoorlock::LockTypeDialog;

TLockSDKDoorlock::TLockSDKDoorlock() = default;

// The library stays loaded until the process ends, as the encoder's state lives in it.
TLockSDKDoorlock::~TLockSDKDoorlock() = default;

QString TLockSDKDoorlock::ErrorText(int result)
{
    // 1 and -1 to -10 are the library's result codes; any other value gets the generic text.
    switch (result) {
    case 1:
        return QStringLiteral("操作成功");
    case -1:
        return QStringLiteral("没有检测到有效的卡片!");
    case -2:
        return QStringLiteral("没有检测到发卡机!");
    case -3:
        return QStringLiteral("这是无效的卡片!");
    case -4:
        return QStringLiteral("卡的类型不符!");
    case -5:
        return QStringLiteral("卡读写错误!");
    case -6:
        return QStringLiteral("串口未打开!");
    case -7:
        return QStringLiteral("数据提取完毕!");
    case -8:
        return QStringLiteral("系统存取错误!");
    case -9:
        return QStringLiteral("不支持该操作命令!");
    case -10:
        return QStringLiteral("其他错误!");
    default:
        return QStringLiteral("其他未定义错误!");
    }
}

qint64 TLockSDKDoorlock::CardNumberOf(const QByteArray& cardDataText)
{
    // Shorter data yield fewer digits: "1F" gives 31, "0000ABCD…" gives 43981. Eight hex digits
    // fit in 32 bits, so toULongLong cannot overflow; empty data or any non-hex character among
    // them throws, with the digits shown after a '$'.
    const QByteArray digits = cardDataText.left(8);
    bool ok = !digits.isEmpty();
    for (char c : digits)
        ok = ok && std::isxdigit(static_cast<unsigned char>(c));
    const qint64 number = ok ? qint64(digits.toULongLong(&ok, 16)) : 0;
    if (!ok)
        throw EConvertError(QStringLiteral("'%1' is not a valid integer value")
                                .arg(QStringLiteral("$") + FromGbk(digits)));
    return number;
}

QByteArray TLockSDKDoorlock::CardDataText() const
{
    // qstrnlen is bounded by the buffer, so data the library left without a terminating NUL still
    // stop at 65 bytes.
    return QByteArray(CardData, qsizetype(qstrnlen(CardData, sizeof CardData)));
}

QFunctionPointer TLockSDKDoorlock::Export(const char* name)
{
    return FLoaded ? FLibrary.resolve(name) : nullptr;
}

void TLockSDKDoorlock::ShowOptions()
{
    if (LockTypeDialog)
        LockTypeDialog();
}

bool TLockSDKDoorlock::OpenPort()
{
    QMutexLocker locker(&FLock);
    const QString path = ExeFolder() + QStringLiteral("LockSDK.dll");
    if (!QFile::exists(path)) {
        FState = Missing;
        NotifyOperator(QStringLiteral("没有找到DLL文件"), path, TNotifyIcon::None);
        return false;
    }
    FLibrary.setFileName(path);
    // Each call loads again and overwrites FState, so LibraryState reflects only the latest
    // attempt.
    FLoaded = FLibrary.load();
    FState = FLoaded ? Loaded : Unloadable;
    if (!FLoaded) {
        NotifyOperator(QStringLiteral("DLL句柄错误"), QStringLiteral("初始化后DLL名柄小于等于0"),
                       TNotifyIcon::None);
        return false;
    }
    const auto configure = reinterpret_cast<TP_Configuration_t>(Export("TP_Configuration"));
    if (!configure)
        return false;
    // Without Option, a fixed lock type is passed instead of the configured one.
    const int result = configure(Option ? Option->LockTypeNo() : 4);
    if (result == 1) {
        WriteLog(QStringLiteral("串口打开成功"));
        return true;
    }
    WriteLog(QStringLiteral("串口打开失败：") + ErrorText(result));
    return false;
}

void TLockSDKDoorlock::Beep() {}

bool TLockSDKDoorlock::ClosePort()
{
    // Reports success without calling the library, which stays loaded.
    return true;
}

bool TLockSDKDoorlock::WriteCard(const QString&, const QString&, const QString&,
                                 const QString& RoomNo, const QString&,
                                 const QDateTime& CheckInTime, const QDateTime&,
                                 const QDateTime& CheckOutTime, const QDateTime&, bool,
                                 qint64& CardNo)
{
    QMutexLocker locker(&FLock);
    const auto make = reinterpret_cast<TP_MakeGuestCard_t>(Export("TP_MakeGuestCard"));
    if (!make)
        return false;
    QByteArray room = ToGbk(RoomNo);
    // The times go as Latin-1 text in Clock's format; building, floor, guest name, the second
    // times and the copy flag are not passed to the library.
    QByteArray checkIn = Clock::FormatDateTime(CheckInTime).toLatin1();
    QByteArray checkOut = Clock::FormatDateTime(CheckOutTime).toLatin1();
    const int result = make(CardData, room.data(), checkIn.data(), checkOut.data(), 0);
    if (result != 1) {
        WriteLog(QStringLiteral("发卡失败，错误原因：") + ErrorText(result));
        return false;
    }
    Beep();
    const QByteArray data = CardDataText();
    // The raw data are logged before CardNumberOf, so they reach the log even when it throws after
    // the card was made.
    WriteLog(QStringLiteral("rom=") + FromGbk(data));
    CardNo = CardNumberOf(data);
    WriteLog(QStringLiteral("写卡成功，卡号: ") + QString::number(CardNo));
    return true;
}

bool TLockSDKDoorlock::ReadCard(qint64& CardNo)
{
    QMutexLocker locker(&FLock);
    const auto read = reinterpret_cast<TP_ReadGuestCard_t>(Export("TP_ReadGuestCard"));
    if (!read)
        return false;
    // The library is given these zeroed 65-byte buffers too, but only CardData is read afterwards.
    char buffer1[LockSDKCardDataSize] = {};
    char buffer2[LockSDKCardDataSize] = {};
    char buffer3[LockSDKCardDataSize] = {};
    const int result = read(CardData, buffer1, buffer2, buffer3);
    if (result != 1) {
        WriteLog(QStringLiteral("读卡失败，错误原因：") + ErrorText(result));
        return false;
    }
    Beep();
    const QByteArray data = CardDataText();
    WriteLog(QStringLiteral("rom=") + FromGbk(data));
    CardNo = CardNumberOf(data);
    WriteLog(QStringLiteral("读卡成功: ") + QString::number(CardNo));
    return true;
}

bool TLockSDKDoorlock::EraseCard()
{
    QMutexLocker locker(&FLock);
    const auto cancel = reinterpret_cast<TP_CancelCard_t>(Export("TP_CancelCard"));
    if (!cancel)
        return false;
    // cancel receives the CardData buffer as the last WriteCard or ReadCard left it.
    const int result = cancel(CardData);
    if (result != 1) {
        WriteLog(QStringLiteral("销卡失败，错误原因：") + ErrorText(result));
        return false;
    }
    Beep();
    WriteLog(QStringLiteral("销卡成功"));
    return true;
}
