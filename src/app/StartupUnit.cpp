/*
 * Builds the process's shared objects and runs one interface session. TProcessObjects creates the
 * settings, daily log, system settings and record store, publishes each through its global pointer
 * and clears every pointer before destroying its object. RunMainSequence takes the single-instance
 * guard, maps the configured mode to a run mode, lets TDeviceScope create and publish that mode's
 * device, then runs the interface; on return the device scope goes before the guard.
 * HandlerFactoryFor and InterfaceTitle choose by the same mode, with 1 and any unknown value
 * meaning the door-lock interface.
 */
#include "StartupUnit.h"

#include "BaseDoorlockUnit.h"
#include "DoorlockMessageHandlerUnit.h"
#include "DoorlockRecordManagerUnit.h"
#include "ExeFolder.h"
#include "Globals.h"
#include "LockSDKDoorlockUnit.h"
#include "LogFileUnit.h"
#include "MemberMessageHandlerUnit.h"
#include "OperatorNotification.h"
#include "OptionUnit.h"
#include "PoliceMessageHandlerUnit.h"
#include "SingleInstanceGuard.h"
#include "StandInMemberDeviceUnit.h"
#include "StandInPoliceDeviceUnit.h"
#include "SysOptionUnit.h"

TProcessObjects::TProcessObjects(const QString& folder)
{
    FOption = std::make_unique<TOption>(folder + QStringLiteral("Option.ini"));
    FOption->Load();
    Option = FOption.get();

    FLogFile = std::make_unique<TLogFile>(TLogFile::DailyFileName(folder));
    LogFile = FLogFile.get();

    // Reads the same Option.ini as TOption; it must be loaded before the store below, whose open
    // takes its DatabaseConnection.
    FSysOption = std::make_unique<TSysOption>(folder + QStringLiteral("Option.ini"));
    FSysOption->Load();
    SysOption = FSysOption.get();

    // The store is opened whatever the issuing settings say; a failure is logged when the open
    // ends. The open runs on the store's thread meanwhile; the first card waits for it.
    FRecordManager = std::make_unique<TDoorlockRecordManager>();
    FRecordManager->DatabasePath = folder + QStringLiteral("Client.mdb");
    FRecordManager->BeginOpen(FSysOption->DatabaseConnection);
    DoorlockRecordManager = FRecordManager.get();
}

TProcessObjects::~TProcessObjects()
{
    // Each global is cleared before its object is destroyed, in the reverse of construction order,
    // so nothing reading a pointer during teardown finds a destroyed object.
    DoorlockRecordManager = nullptr;
    FRecordManager.reset();
    LogFile = nullptr;
    FLogFile.reset();
    SysOption = nullptr;
    FSysOption.reset();
    Option = nullptr;
    FOption.reset();
}

namespace {

// Owns the device of the run's mode and closes it on every way out. Police and member-card
// modes get the stand-in devices that ship with the program.
class TDeviceScope {
public:
    explicit TDeviceScope(int mode)
    {
        switch (mode) {
        case 2:
            FPolice = std::make_unique<TStandInPoliceDevice>(ExeFolder() +
                                                             QStringLiteral("PoliceGuest.ini"));
            break;
        case 3:
            FMember = std::make_unique<TStandInMemberDevice>(ExeFolder() +
                                                             QStringLiteral("MemberCards.ini"));
            break;
        default:
            FDoorlock = std::make_unique<TLockSDKDoorlock>();
            FDoorlock->OpenPort(); // it reports its own failures; the interface starts anyway
            break;
        }
    }
    ~TDeviceScope()
    {
        if (FDoorlock) {
            // A destructor must not let an exception out, least of all while one is already
            // unwinding from runInterface, so a failing close is swallowed.
            try {
                FDoorlock->ClosePort();
            } catch (...) {
            }
        }
        Doorlock = nullptr;
        PoliceDevice = nullptr;
        MemberDevice = nullptr;
    }
    // The two devices the mode does not use stay null, so in police or member mode Doorlock is
    // nullptr.
    void Register()
    {
        Doorlock = FDoorlock.get();
        PoliceDevice = FPolice.get();
        MemberDevice = FMember.get();
    }

private:
    std::unique_ptr<TBaseDoorlock> FDoorlock;
    std::unique_ptr<TBasePolice> FPolice;
    std::unique_ptr<TBaseMember> FMember;
};

} // namespace

int RunMainSequence(const std::function<int()>& runInterface)
{
    TSingleInstanceGuard guard;
    switch (guard.Acquire()) {
    case TSingleInstanceGuard::CreateFailed:
        NotifyOperator(QStringLiteral("Error"), QStringLiteral("创建互斥对象失败!"),
                       TNotifyIcon::Information);
        // A failure, so that a supervisor sees it and tries again.
        return 1;
    case TSingleInstanceGuard::AlreadyRunning:
        NotifyOperator(QStringLiteral("警告"), QStringLiteral("程序已经在运行!"),
                       TNotifyIcon::Information);
        return 0;
    case TSingleInstanceGuard::Acquired:
        break;
    }
    // Without system settings the door-lock mode 1 is assumed. For InterfaceMode=7 the notice is
    // logged and RunModeFor gives 1.
    const int configured = SysOption ? SysOption->InterfaceMode : 1;
    const QString notice = InterfaceModeNotice(configured);
    if (!notice.isEmpty())
        WriteLog(notice);
    const int mode = RunModeFor(configured);
    // Declared after the guard, so it is destroyed first: the device closes while the guard is
    // still held.
    TDeviceScope device(mode);
    InterfaceMode = mode;
    device.Register();
    return runInterface();
}

int RunModeFor(int configured)
{
    // Example: 0 and 4 give 1; 2 gives 2.
    return configured >= 1 && configured <= 3 ? configured : 1;
}

QString InterfaceModeNotice(int configured)
{
    // A valid value maps to itself, so only an out-of-range one yields text.
    if (RunModeFor(configured) == configured)
        return {};
    return QStringLiteral("InterfaceMode=%1 无效，按门锁接口模式(1)运行").arg(configured);
}

THandlerFactory HandlerFactoryFor(int mode)
{
    switch (mode) {
    case 2:
        return [](QObject* memo) { return std::make_unique<TPoliceMessageHandler>(memo); };
    case 3:
        return [](QObject* memo) { return std::make_unique<TMemberMessageHandler>(memo); };
    default:
        return [](QObject* memo) { return std::make_unique<TDoorlockMessageHandler>(memo); };
    }
}

QString InterfaceTitle(int mode)
{
    switch (mode) {
    case 2:
        return QStringLiteral("TarnelVexa公安接口");
    case 3:
        return QStringLiteral("TarnelVexa会员卡接口");
    default:
        return QStringLiteral("TarnelVexa门锁接口");
    }
}
