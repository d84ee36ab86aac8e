#pragma once

#include <QDateTime>
#include <QString>

// The card encoder for guest-room door locks, as the rest of the program sees it. The base
// answers every operation with failure; a device class for one vendor's encoder overrides them.
// CardNo is written only when WriteCard or ReadCard succeeds.
class TBaseDoorlock {
public:
    virtual ~TBaseDoorlock() = default;

    virtual void ShowOptions() {}
    virtual bool OpenPort() { return false; }
    virtual void Beep() {}
    virtual bool ClosePort() { return false; }
    virtual bool WriteCard(const QString& RegisterId, const QString& BuildingCode,
                           const QString& FloorCode, const QString& RoomNo,
                           const QString& GuestName, const QDateTime& CheckInTime,
                           const QDateTime& CheckInTime2, const QDateTime& CheckOutTime,
                           const QDateTime& CheckOutTime2, bool IsCopy, qint64& CardNo)
    {
        Q_UNUSED(RegisterId)
        Q_UNUSED(BuildingCode)
        Q_UNUSED(FloorCode)
        Q_UNUSED(RoomNo)
        Q_UNUSED(GuestName)
        Q_UNUSED(CheckInTime)
        Q_UNUSED(CheckInTime2)
        Q_UNUSED(CheckOutTime)
        Q_UNUSED(CheckOutTime2)
        Q_UNUSED(IsCopy)
        Q_UNUSED(CardNo)
        return false;
    }
    virtual bool ReadCard(qint64& CardNo)
    {
        Q_UNUSED(CardNo)
        return false;
    }
    virtual bool EraseCard() { return false; }
};
