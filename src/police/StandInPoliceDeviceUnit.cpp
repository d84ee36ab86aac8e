/*
 * Stands in for the police device by reading the guest record from an INI file. ShowOptions only
 * tells the operator which file is read. GetGuest parses the [Guest] section into a new TGuest and
 * stores it in the calling thread's slot of FGuests.
 */
#include "StandInPoliceDeviceUnit.h"

#include "IniFile.h"
#include "OperatorNotification.h"

#include <QThread>

TStandInPoliceDevice::TStandInPoliceDevice(QString fileName) : FileName(std::move(fileName)) {}

void TStandInPoliceDevice::ShowOptions()
{
    NotifyOperator(
        QStringLiteral("提示"),
        QStringLiteral("公安接口模拟设备：当前客人记录取自 %1 的 [Guest] 节。").arg(FileName),
        TNotifyIcon::Information);
}

const TGuest* TStandInPoliceDevice::GetGuest()
{
    // One reading of the file per request, so that every field comes from the same guest.
    const TMemIniFile ini(FileName);
    const QString section = QStringLiteral("Guest");
    if (!ini.SectionExists(section))
        return nullptr;
    const auto read = [&](const char* key) {
        return ini.ReadString(section, QString::fromLatin1(key), QString());
    };
    TGuest guest;
    guest.RoomNo = read("RoomNo");
    guest.EnterTime = read("EnterTime");
    guest.IdCardNo = read("IdCardNo");
    guest.Name = read("Name");
    guest.Nationality = read("Nationality");
    guest.GenderID = read("GenderID");
    guest.CountryCode = read("CountryCode");
    guest.ProvinceCode = read("ProvinceCode");
    guest.Address = read("Address");
    guest.Birthday = read("Birthday");
    // The lock guards only the map. Map nodes do not move when others are inserted, so pointers
    // already handed to other threads stay valid.
    const std::lock_guard<std::mutex> hold(FLock);
    TGuest& record = FGuests[QThread::currentThreadId()];
    record = std::move(guest);
    return &record;
}
