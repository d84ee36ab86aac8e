/*
 * The operator's window wires each toolbar action through ConnectReported, creates the connection
 * service with the handler factory of the current InterfaceMode, and adds four status-bar labels
 * before FormCreate starts listening. ShowStatus rewrites those labels at creation, after every
 * served request, and after Options and Test. Closing, Options, the journal and the password
 * change each first ask for the admin password. The destructor stops the listener and, when
 * connection threads outlive the wait, reports it and ends the process at once.
 */
#include "MainFormUnit.h"

#include "AboutFormUnit.h"
#include "BaseDoorlockUnit.h"
#include "BaseMemberUnit.h"
#include "BasePoliceUnit.h"
#include "CheckPasswordFormUnit.h"
#include "ConnectionServiceUnit.h"
#include "DoorlockTestFormUnit.h"
#include "Error.h"
#include "Fonts.h"
#include "Globals.h"
#include "JournalFormUnit.h"
#include "LockSDKDoorlockUnit.h"
#include "MemberTestFormUnit.h"
#include "OperatorNotification.h"
#include "PoliceMessageHandlerUnit.h"
#include "Resources.h"
#include "StartupUnit.h"
#include "SysOptionUnit.h"
#include "ui_MainFormUnit.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QLabel>
#include <QLocale>
#include <QScreen>
#include <QToolButton>
#include <cstdlib>

TMainForm::TMainForm(QWidget* parent) : QMainWindow(parent), ui(std::make_unique<Ui::TMainForm>())
{
    InitResources();
    ui->setupUi(this);
    setFont(MainWindowFont());
    // The toolbar's buttons get object names so they can be found by name; the actions alone carry
    // none.
    ui->ToolBar->widgetForAction(ui->OptionAction)->setObjectName(QStringLiteral("OptionButton"));
    ui->ToolBar->widgetForAction(ui->ChangePasswordAction)
        ->setObjectName(QStringLiteral("ChangePasswordButton"));
    ui->ToolBar->widgetForAction(ui->JournalAction)->setObjectName(QStringLiteral("JournalButton"));
    ui->ToolBar->widgetForAction(ui->AboutAction)->setObjectName(QStringLiteral("HelpButton"));
    ui->ToolBar->widgetForAction(ui->ExitAction)->setObjectName(QStringLiteral("ExitButton"));

    ConnectReported(ui->ExitAction, &QAction::triggered, this, &TMainForm::ExitActionExecute);
    ConnectReported(ui->OptionAction, &QAction::triggered, this, &TMainForm::OptionActionExecute);
    ConnectReported(ui->TestAction, &QAction::triggered, this, &TMainForm::TestActionExecute);
    ConnectReported(ui->JournalAction, &QAction::triggered, this, &TMainForm::JournalActionExecute);
    ConnectReported(ui->ChangePasswordAction, &QAction::triggered, this,
                    &TMainForm::ChangePasswordActionExecute);
    ConnectReported(ui->AboutAction, &QAction::triggered, this, &TMainForm::AboutActionExecute);

    // The handler factory is picked from InterfaceMode here, once, so the mode must be set before
    // the window is built; the service is parented to the window and deleted with it.
    TCPServer = new TConnectionService(
        HandlerFactoryFor(InterfaceMode), ui->InfoMemo,
        [this](const QString& line) { ui->InfoMemo->appendPlainText(line); }, this);

    // Each field is appended to the status bar in call order, which fixes the left-to-right order
    // mode, listener, library, requests.
    const auto addField = [this](const char* name) {
        auto* label = new QLabel(ui->StatusBar); // owned by the status bar
        label->setObjectName(QString::fromLatin1(name));
        ui->StatusBar->addWidget(label);
        return label;
    };
    lblMode = addField("lblMode");
    lblListener = addField("lblListener");
    lblLibrary = addField("lblLibrary");
    lblRequests = addField("lblRequests");
    // Emitted on the connection's thread; shown on this one.
    connect(TCPServer, &TConnectionService::RequestServed, this, &TMainForm::ShowStatus);
    // FormCreate runs last because it calls ShowStatus, which reads TCPServer and all four labels.
    FormCreate();
}

TMainForm::~TMainForm()
{
    try {
        // StopListening throws when connection threads are still running after its wait.
        StopListening();
    } catch (const Exception& e) {
        NotifyOperator(QCoreApplication::applicationName(), e.Message(), TNotifyIcon::Error);
        // An exchange still runs inside the encoder or the store; releasing them, and the log,
        // under it would crash, so the process ends here, as the service's does.
        std::_Exit(0);
    }
}

void TMainForm::FormCreate()
{
    // Dates and times are read and written as yyyy-MM-dd and hh:mm:ss whatever the operating
    // system's regional settings say or later change to.
    QLocale::setDefault(QLocale::c());
    // The mode's title doubles as the application name, which NotifyOperator calls use as their
    // caption.
    const QString title = InterfaceTitle(InterfaceMode);
    QCoreApplication::setApplicationName(title);
    setWindowTitle(title);
    // Without a primary screen the window keeps its default position.
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());
    // The journal is the door-lock service's.
    ui->JournalAction->setVisible(InterfaceMode == 1);
    // The notice is chosen from SysOption's mode, falling back to 1 when SysOption is null, not
    // from the global InterfaceMode used elsewhere.
    const QString notice = InterfaceModeNotice(SysOption ? SysOption->InterfaceMode : 1);
    if (!notice.isEmpty())
        ui->InfoMemo->appendPlainText(notice);
    // A port that cannot be bound is reported; the window opens all the same.
    ReportErrors([this] { StartListening(); });
    // After a failed bind this shows the configured port as not listening.
    ShowStatus();
}

namespace {

// Any mode other than 2 or 3, including the unset 0, gets the door-lock name.
QString ModeName(int mode)
{
    switch (mode) {
    case 2:
        return QStringLiteral("公安接口");
    case 3:
        return QStringLiteral("会员卡接口");
    default:
        return QStringLiteral("门锁接口");
    }
}

// Without SysOption the defaults are 8885 for police, 8883 for member card and 8886 otherwise;
// with it, the matching configured port, again door lock for modes 0 and 1.
int ConfiguredPort(int mode)
{
    if (!SysOption)
        return mode == 2 ? 8885 : mode == 3 ? 8883 : 8886;
    return mode == 2   ? SysOption->PolicePortNo
           : mode == 3 ? SysOption->MemberPortNo
                       : SysOption->DoorlockPortNo;
}

// NotOpened, and any value outside the four, reaches the final return.
QString LibraryStateText(TLockSDKDoorlock::TLibraryState state)
{
    switch (state) {
    case TLockSDKDoorlock::Loaded:
        return QStringLiteral("已加载");
    case TLockSDKDoorlock::Missing:
        return QStringLiteral("未找到");
    case TLockSDKDoorlock::Unloadable:
        return QStringLiteral("无法加载");
    case TLockSDKDoorlock::NotOpened:
        break;
    }
    return QStringLiteral("未打开");
}

} // namespace

void TMainForm::ShowStatus()
{
    lblMode->setText(QStringLiteral("模式：") + ModeName(InterfaceMode));
    // Listening shows the bound port; otherwise the configured one, so a refused bind on 8886
    // shows 8886 with the not-listening text.
    const bool listening = TCPServer->isListening();
    lblListener->setText(
        QStringLiteral("端口 %1：%2")
            .arg(listening ? int(TCPServer->serverPort()) : ConfiguredPort(InterfaceMode))
            .arg(listening ? QStringLiteral("正在监听") : QStringLiteral("未监听")));
    // The encoder library is known of the LockSDK device only.
    const auto* lockSdk = InterfaceMode == 1 ? dynamic_cast<TLockSDKDoorlock*>(Doorlock) : nullptr;
    // The pointer converts to bool: the field is hidden in other modes and for other door-lock
    // devices.
    lblLibrary->setVisible(lockSdk);
    if (lockSdk)
        lblLibrary->setText(QStringLiteral("LockSDK.dll：") +
                            LibraryStateText(lockSdk->LibraryState()));
    // The count comes from the service, so it covers every request since the service was created,
    // not since the last Options or Test.
    lblRequests->setText(QStringLiteral("已处理请求：%1").arg(TCPServer->RequestsServed()));
}

void TMainForm::StartListening()
{
    TCPServer->StartListening();
}

void TMainForm::StopListening()
{
    TCPServer->StopListening();
}

void TMainForm::closeEvent(QCloseEvent* event)
{
    // Both Exit and the window's own close button arrive here, so a wrong or cancelled password
    // keeps the window open.
    if (CheckAdminPassword(this))
        event->accept();
    else
        event->ignore();
}

void TMainForm::ExitActionExecute()
{
    close();
}

void TMainForm::OptionActionExecute()
{
    if (!CheckAdminPassword(this))
        return;
    // With no device for the mode nothing opens, but the status is still refreshed.
    if (InterfaceMode == 1 && Doorlock)
        Doorlock->ShowOptions();
    else if (InterfaceMode == 2 && PoliceDevice)
        PoliceDevice->ShowOptions();
    else if (InterfaceMode == 3 && MemberDevice)
        MemberDevice->ShowOptions();
    ShowStatus();
}

void TMainForm::TestActionExecute()
{
    if (InterfaceMode == 1 && Doorlock) {
        TDoorlockTestForm form;
        form.exec();
    } else if (InterfaceMode == 2 && PoliceDevice) {
        // A null guest means the device holds no record, and the operator is told so instead of
        // shown XML.
        const TGuest* guest = PoliceDevice->GetGuest();
        NotifyOperator(QCoreApplication::applicationName(),
                       guest ? GuestToXml(*guest) : QStringLiteral("公安设备中没有客人记录。"),
                       TNotifyIcon::None);
    } else if (InterfaceMode == 3 && MemberDevice) {
        TMemberTestForm form;
        form.exec();
    }
    // The test window's 打开串口 loads the encoder library anew.
    ShowStatus();
}

void TMainForm::JournalActionExecute()
{
    // The journal names the guests.
    if (!CheckAdminPassword(this))
        return;
    TJournalForm form;
    form.exec();
}

void TMainForm::ChangePasswordActionExecute()
{
    if (CheckAdminPassword(this))
        ChangeAdminPassword(this);
}

void TMainForm::AboutActionExecute()
{
    ShowAbout();
}

// Public so other code can open the About window without going through the action.
void TMainForm::ShowAbout()
{
    TAboutForm form;
    form.exec();
}
