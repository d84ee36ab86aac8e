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
#include "MemberTestFormUnit.h"
#include "OperatorNotification.h"
#include "PoliceMessageHandlerUnit.h"
#include "Resources.h"
#include "StartupUnit.h"
#include "SysOptionUnit.h"
#include "ui_MainFormUnit.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QLocale>
#include <QScreen>
#include <QToolButton>
#include <cstdlib>

TMainForm::TMainForm(QWidget* parent) : QMainWindow(parent), ui(std::make_unique<Ui::TMainForm>())
{
    InitResources();
    ui->setupUi(this);
    setFont(MainWindowFont());
    ui->ToolBar->widgetForAction(ui->OptionAction)->setObjectName(QStringLiteral("OptionButton"));
    ui->ToolBar->widgetForAction(ui->ChangePasswordAction)
        ->setObjectName(QStringLiteral("ChangePasswordButton"));
    ui->ToolBar->widgetForAction(ui->AboutAction)->setObjectName(QStringLiteral("HelpButton"));
    ui->ToolBar->widgetForAction(ui->ExitAction)->setObjectName(QStringLiteral("ExitButton"));

    ConnectReported(ui->ExitAction, &QAction::triggered, this, &TMainForm::ExitActionExecute);
    ConnectReported(ui->OptionAction, &QAction::triggered, this, &TMainForm::OptionActionExecute);
    ConnectReported(ui->TestAction, &QAction::triggered, this, &TMainForm::TestActionExecute);
    ConnectReported(ui->ChangePasswordAction, &QAction::triggered, this,
                    &TMainForm::ChangePasswordActionExecute);
    ConnectReported(ui->AboutAction, &QAction::triggered, this, &TMainForm::AboutActionExecute);

    TCPServer = new TConnectionService(
        HandlerFactoryFor(InterfaceMode), ui->InfoMemo,
        [this](const QString& line) { ui->InfoMemo->appendPlainText(line); }, this);
    FormCreate();
}

TMainForm::~TMainForm()
{
    try {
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
    const QString title = InterfaceTitle(InterfaceMode);
    QCoreApplication::setApplicationName(title);
    setWindowTitle(title);
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());
    const QString notice = InterfaceModeNotice(SysOption ? SysOption->InterfaceMode : 1);
    if (!notice.isEmpty())
        ui->InfoMemo->appendPlainText(notice);
    // A port that cannot be bound is reported; the window opens all the same.
    ReportErrors([this] { StartListening(); });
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
    if (InterfaceMode == 1 && Doorlock)
        Doorlock->ShowOptions();
    else if (InterfaceMode == 2 && PoliceDevice)
        PoliceDevice->ShowOptions();
    else if (InterfaceMode == 3 && MemberDevice)
        MemberDevice->ShowOptions();
}

void TMainForm::TestActionExecute()
{
    if (InterfaceMode == 1 && Doorlock) {
        TDoorlockTestForm form;
        form.exec();
    } else if (InterfaceMode == 2 && PoliceDevice) {
        const TGuest* guest = PoliceDevice->GetGuest();
        NotifyOperator(QCoreApplication::applicationName(),
                       guest ? GuestToXml(*guest) : QStringLiteral("公安设备中没有客人记录。"),
                       TNotifyIcon::None);
    } else if (InterfaceMode == 3 && MemberDevice) {
        TMemberTestForm form;
        form.exec();
    }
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

void TMainForm::ShowAbout()
{
    TAboutForm form;
    form.exec();
}
