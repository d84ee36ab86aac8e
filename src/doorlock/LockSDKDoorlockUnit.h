#pragma once

#include "BaseDoorlockUnit.h"
#include "LockSDKApi.h"

#include <QLibrary>
#include <QMutex>
#include <atomic>
#include <functional>

// The door-lock device over the vendor's LockSDK.dll, loaded from the exe folder. One operation
// runs at a time; every outcome goes to the daily log.
class TLockSDKDoorlock : public TBaseDoorlock {
public:
    TLockSDKDoorlock();
    ~TLockSDKDoorlock() override;

    void ShowOptions() override;
    bool OpenPort() override;
    void Beep() override;
    bool ClosePort() override;
    // Throw EConvertError when the card data do not begin with a hexadecimal card number.
    bool WriteCard(const QString& RegisterId, const QString& BuildingCode, const QString& FloorCode,
                   const QString& RoomNo, const QString& GuestName, const QDateTime& CheckInTime,
                   const QDateTime& CheckInTime2, const QDateTime& CheckOutTime,
                   const QDateTime& CheckOutTime2, bool IsCopy, qint64& CardNo) override;
    bool ReadCard(qint64& CardNo) override;
    bool EraseCard() override;

    // The lock-type dialog is a window of the desktop program, which installs it here; the
    // service has no windows, and there ShowOptions does nothing.
    static std::function<void()> LockTypeDialog;

    // What the last OpenPort found of the library in the exe folder.
    enum TLibraryState { NotOpened, Missing, Unloadable, Loaded };
    TLibraryState LibraryState() const { return FState; }

    static QString ErrorText(int result);
    // The first eight characters of the card data as an unsigned hexadecimal number.
    static qint64 CardNumberOf(const QByteArray& cardDataText);

private:
    QFunctionPointer Export(const char* name);
    QByteArray CardDataText() const;

    char CardData[LockSDKCardDataSize] = {};
    QLibrary FLibrary;
    bool FLoaded = false;
    std::atomic<TLibraryState> FState{NotOpened};
    QMutex FLock;
};
