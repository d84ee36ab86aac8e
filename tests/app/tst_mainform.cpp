#include "AboutFormUnit.h"
#include "BaseMemberUnit.h"
#include "BasePoliceUnit.h"
#include "ConnectionServiceUnit.h"
#include "DoorlockTestFormUnit.h"
#include "Globals.h"
#include "MainFormUnit.h"
#include "ModalScript.h"
#include "OperatorNotification.h"
#include "SysOptionUnit.h"
#include "TestSupport.h"

#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <cstdio>
#include <cstdlib>
#include <future>

namespace {

// Answers the password prompt that the next call opens with the entry, or cancels it when the
// entry is null.
TModalScript::TStep AnswerPrompt(const QString& entry)
{
    return [entry](QWidget& prompt) {
        QCOMPARE(prompt.windowTitle(), QStringLiteral("请输入管理员密码"));
        if (entry.isNull()) {
            FindChild<QPushButton>(prompt, "btnCancel")->click();
            return;
        }
        FindChild<QLineEdit>(prompt, "edtPswd")->setText(entry);
        FindChild<QPushButton>(prompt, "btnOK")->click();
    };
}

const char* const BusyCloseChild = "TST_MAINFORM_BUSY_CLOSE_CHILD";

} // namespace

class TestMainForm : public QObject {
    Q_OBJECT
private slots:
    void init()
    {
        Fixture = std::make_unique<TProcessFixture>(false);
        SysOption->SetPassword(QStringLiteral("admin"));
        SysOption->DoorlockPortNo = 0;
        Device.Calls.clear();
        Doorlock = &Device;
        InterfaceMode = 1;
    }
    void cleanup() { Fixture.reset(); }

    void windowAsDrawn();
    void closingNeedsThePassword();
    void optionsAskFirst();
    void testOpensWithoutPassword();
    void journalBehindThePassword();
    void servesWhileADialogIsOpen();
    void aboutShowsTheModesTitle_data();
    void aboutShowsTheModesTitle();
    void portInUseStillOpensTheWindow();
    void policeTestShowsTheGuestXml();
    void modesWithoutDevice_data();
    void modesWithoutDevice();
    void unknownModeIsNamedInTheMemo();
    void busyExchangeAtCloseEndsTheProcess();

private:
    std::unique_ptr<TProcessFixture> Fixture;
    TFakeDoorlock Device;
};

void TestMainForm::windowAsDrawn()
{
    TMainForm form;
    QCOMPARE(form.windowTitle(), QStringLiteral("TarnelVexa门锁接口"));
    QCOMPARE(form.size(), QSize(873, 500));
    QCOMPARE(FindChild<QAction>(form, "ExitAction")->text(), QStringLiteral("退出(&X)"));
    QCOMPARE(FindChild<QAction>(form, "OptionAction")->text(), QStringLiteral("选项(&O)..."));
    QCOMPARE(FindChild<QAction>(form, "ChangePasswordAction")->text(),
             QStringLiteral("更改管理员密码(&C)"));
    QCOMPARE(FindChild<QAction>(form, "AboutAction")->text(), QStringLiteral("关于(&A)..."));
    QCOMPARE(FindChild<QAction>(form, "TestAction")->text(), QStringLiteral("测试(&T)"));
    QStringList toolBar;
    for (QAction* action : FindChild<QToolBar>(form, "ToolBar")->actions())
        toolBar << (action->isSeparator() ? QStringLiteral("|") : action->objectName());
    QCOMPARE(toolBar, (QStringList{"OptionAction", "ChangePasswordAction", "|", "JournalAction",
                                   "|", "AboutAction", "|", "ExitAction"}));
    QStringList toolMenu;
    for (QAction* action : FindChild<QMenu>(form, "ToolMenu")->actions())
        toolMenu << (action->isSeparator() ? QStringLiteral("|") : action->objectName());
    QCOMPARE(toolMenu, (QStringList{"OptionAction", "TestAction", "JournalAction", "|",
                                    "ChangePasswordAction"}));
    QCOMPARE(FindChild<QAction>(form, "JournalAction")->text(), QStringLiteral("发卡记录(&J)..."));
    QVERIFY(FindChild<QAction>(form, "JournalAction")->isVisible());
    QCOMPARE(FindChild<QToolButton>(form, "JournalButton")->defaultAction(),
             FindChild<QAction>(form, "JournalAction"));
    QVERIFY(!FindChild<QAction>(form, "ExitAction")->icon().isNull());
    QCOMPARE(FindChild<QToolButton>(form, "HelpButton")->defaultAction(),
             FindChild<QAction>(form, "AboutAction"));
    QCOMPARE(FindChild<QPlainTextEdit>(form, "InfoMemo")->toPlainText(),
             QStringLiteral("门锁接口监听服务器已经启动..."));
}

void TestMainForm::closingNeedsThePassword()
{
    TNotificationRecorder recorder;
    TMainForm form;
    form.show();
    QVERIFY(form.TCPServer->isListening());
    {
        TModalScript cancel({AnswerPrompt(QString())});
        FindChild<QAction>(form, "ExitAction")->trigger();
        QCOMPARE(cancel.Seen.size(), 1);
    }
    QVERIFY(form.isVisible());
    QVERIFY(form.TCPServer->isListening());
    {
        // A wrong entry keeps the prompt open; then it is cancelled.
        TModalScript wrongThenCancel({[](QWidget& prompt) {
            FindChild<QLineEdit>(prompt, "edtPswd")->setText(QStringLiteral("wrong"));
            FindChild<QPushButton>(prompt, "btnOK")->click();
            QVERIFY(prompt.isVisible());
            FindChild<QPushButton>(prompt, "btnCancel")->click();
        }});
        form.close(); // the window's close button
        QCOMPARE(wrongThenCancel.Seen.size(), 1);
    }
    QVERIFY(form.isVisible());
    QCOMPARE(recorder.Entries.size(), 1);
    {
        TModalScript admin({AnswerPrompt(QStringLiteral("admin"))});
        form.close();
        QCOMPARE(admin.Seen.size(), 1);
    }
    QVERIFY(!form.isVisible());
}

void TestMainForm::optionsAskFirst()
{
    TMainForm form;
    {
        TModalScript cancel({AnswerPrompt(QString())});
        FindChild<QAction>(form, "OptionAction")->trigger();
        QCOMPARE(cancel.Seen.size(), 1);
    }
    QVERIFY(Device.Calls.isEmpty());
    {
        TModalScript admin({AnswerPrompt(QStringLiteral(" admin "))});
        FindChild<QAction>(form, "OptionAction")->trigger();
        QCOMPARE(admin.Seen.size(), 1);
    }
    QCOMPARE(Device.Calls, QStringList{QStringLiteral("ShowOptions")});
}

void TestMainForm::testOpensWithoutPassword()
{
    TMainForm form;
    {
        TModalScript script; // no steps: notes and closes what opens
        FindChild<QAction>(form, "TestAction")->trigger();
        QCOMPARE(script.Seen.size(), 1);
        QVERIFY2(script.Seen[0].startsWith(QStringLiteral("TDoorlockTestForm:")),
                 qPrintable(script.Seen[0]));
    }
    Doorlock = nullptr;
    TModalScript script;
    FindChild<QAction>(form, "TestAction")->trigger();
    QCOMPARE(script.Seen, QStringList());
}

void TestMainForm::journalBehindThePassword()
{
    TNotificationRecorder recorder;
    TMainForm form;
    QAction& journal = *FindChild<QAction>(form, "JournalAction");
    {
        // A wrong password keeps the prompt open; cancelled, no journal follows.
        TModalScript script({[](QWidget& prompt) {
            FindChild<QLineEdit>(prompt, "edtPswd")->setText(QStringLiteral("Admin"));
            FindChild<QPushButton>(prompt, "btnOK")->click();
            QVERIFY(prompt.isVisible());
            FindChild<QPushButton>(prompt, "btnCancel")->click();
        }});
        journal.trigger();
        QCOMPARE(script.Seen, QStringList{QStringLiteral("TCheckPasswordForm:请输入管理员密码")});
    }
    QCOMPARE(recorder.Entries.size(), 1);
    QCOMPARE(recorder.Entries[0].Text, QStringLiteral("密码错误 ！"));
    {
        TModalScript script({[](QWidget& prompt) {
                                 FindChild<QLineEdit>(prompt, "edtPswd")->setText("admin");
                                 FindChild<QPushButton>(prompt, "btnOK")->click();
                             },
                             [](QWidget& journalWindow) { journalWindow.close(); }});
        journal.trigger();
        QCOMPARE(script.Seen, (QStringList{QStringLiteral("TCheckPasswordForm:请输入管理员密码"),
                                           QStringLiteral("TJournalForm:发卡记录")}));
    }
}

void TestMainForm::servesWhileADialogIsOpen()
{
    TMainForm form;
    const quint16 port = form.TCPServer->serverPort();
    QByteArray answer;
    TModalScript whileOpen({[&](QWidget& window) {
        // The test window is open and modal; a PMS request is answered all the same.
        auto reply = std::async(std::launch::async, [port] {
            QTcpSocket socket;
            socket.connectToHost(QHostAddress::LocalHost, port);
            socket.waitForConnected(5000);
            socket.write(QByteArray("<a type=\"EraseCard\"/>", 22) + '\0');
            QByteArray bytes;
            while (socket.waitForReadyRead(5000))
                bytes += socket.readAll();
            return bytes;
        });
        while (reply.wait_for(std::chrono::milliseconds(10)) != std::future_status::ready)
            QCoreApplication::processEvents();
        answer = reply.get();
        window.close();
    }});
    FindChild<QAction>(form, "TestAction")->trigger();
    QCOMPARE(whileOpen.Seen.size(), 1);
    QVERIFY2(answer.startsWith("<DoorResponse>") &&
                 answer.endsWith(QByteArray("</DoorResponse>") + '\0'),
             answer.constData());
}

void TestMainForm::aboutShowsTheModesTitle_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<QString>("title");
    QTest::newRow("door lock") << 1 << "TarnelVexa门锁接口";
    QTest::newRow("police") << 2 << "TarnelVexa公安接口";
    QTest::newRow("member card") << 3 << "TarnelVexa会员卡接口";
}

void TestMainForm::aboutShowsTheModesTitle()
{
    QFETCH(int, mode);
    QFETCH(QString, title);
    InterfaceMode = mode;
    TAboutForm about;
    QCOMPARE(about.windowTitle(), QStringLiteral("关于 ") + title);
    QCOMPARE(FindChild<QLabel>(about, "lblAppTitle")->text(), title);
    QCOMPARE(FindChild<QLabel>(about, "lblVersion")->text(), QStringLiteral("版本 1.0.0.0"));
    QCOMPARE(about.size(), QSize(413, 262));
}

void TestMainForm::portInUseStillOpensTheWindow()
{
    QTcpServer holder;
    QVERIFY(holder.listen(QHostAddress::AnyIPv4, 0));
    SysOption->DoorlockPortNo = holder.serverPort();
    TNotificationRecorder recorder;
    TMainForm form;
    form.show();
    QCOMPARE(recorder.Entries.size(), 1);
    QCOMPARE(recorder.Entries[0].Text,
             QStringLiteral("Could not bind socket. Address and port are already in use."));
    QCOMPARE(recorder.Entries[0].Icon, TNotifyIcon::Error);
    QVERIFY(form.isVisible());
    QCOMPARE(FindChild<QPlainTextEdit>(form, "InfoMemo")->toPlainText(),
             QStringLiteral("门锁接口监听服务器已经启动..."));
}

namespace {

class TOnePolice : public TBasePolice {
public:
    const TGuest* GetGuest() override { return Holds ? &Guest : nullptr; }
    TGuest Guest;
    bool Holds = true;
};

} // namespace

void TestMainForm::policeTestShowsTheGuestXml()
{
    InterfaceMode = 2;
    TOnePolice police;
    police.Guest.RoomNo = QStringLiteral("301");
    police.Guest.GenderID = QStringLiteral("1");
    PoliceDevice = &police;
    TNotificationRecorder recorder;
    TMainForm form;
    FindChild<QAction>(form, "TestAction")->trigger();
    police.Holds = false;
    FindChild<QAction>(form, "TestAction")->trigger();
    PoliceDevice = nullptr;
    QCOMPARE(recorder.Entries.size(), 2);
    QCOMPARE(recorder.Entries[0].Caption, QStringLiteral("TarnelVexa公安接口"));
    QVERIFY(recorder.Entries[0].Text.startsWith(QStringLiteral("<Guest><RoomNo>301</RoomNo>")));
    QCOMPARE(recorder.Entries[0].Icon, TNotifyIcon::None);
    QCOMPARE(recorder.Entries[1].Text, QStringLiteral("公安设备中没有客人记录。"));
}

void TestMainForm::modesWithoutDevice_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<QString>("startLine");
    QTest::newRow("police") << 2 << "公安接口监听服务器已经启动...";
    QTest::newRow("member card") << 3 << "会员卡接口监听服务器已经启动...";
}

void TestMainForm::modesWithoutDevice()
{
    QFETCH(int, mode);
    QFETCH(QString, startLine);
    InterfaceMode = mode;
    SysOption->PolicePortNo = 0;
    SysOption->MemberPortNo = 0;
    TNotificationRecorder recorder;
    TMainForm form;
    QCOMPARE(FindChild<QPlainTextEdit>(form, "InfoMemo")->toPlainText(), startLine);
    {
        TModalScript admin({AnswerPrompt(QStringLiteral("admin"))});
        FindChild<QAction>(form, "OptionAction")->trigger(); // asks, then nothing to show
        QCOMPARE(admin.Seen.size(), 1);
    }
    TModalScript script;
    FindChild<QAction>(form, "TestAction")->trigger();
    QCOMPARE(script.Seen, QStringList());
    QVERIFY(recorder.Entries.isEmpty());
    QVERIFY(Device.Calls.isEmpty());
    // The card journal is the door-lock service's.
    QVERIFY(!FindChild<QAction>(form, "JournalAction")->isVisible());
}

void TestMainForm::unknownModeIsNamedInTheMemo()
{
    SysOption->InterfaceMode = 7; // as written in Option.ini; start-up runs door-lock mode
    TMainForm form;
    QCOMPARE(FindChild<QPlainTextEdit>(form, "InfoMemo")->toPlainText(),
             QStringLiteral("InterfaceMode=7 无效，按门锁接口模式(1)运行\n"
                            "门锁接口监听服务器已经启动..."));
}

void TestMainForm::busyExchangeAtCloseEndsTheProcess()
{
    if (qEnvironmentVariableIsSet(BusyCloseChild)) {
        // In the child: the window closes while an exchange is stuck inside the encoder.
        TGatedDoorlock encoder; // never opened
        Doorlock = &encoder;
        auto form = std::make_unique<TMainForm>();
        QTcpSocket pms;
        pms.connectToHost(QHostAddress::LocalHost, form->TCPServer->serverPort());
        QVERIFY(pms.waitForConnected(5000));
        pms.write(QByteArray("<a type=\"EraseCard\"/>", 22) + '\0');
        QVERIFY(pms.waitForBytesWritten(5000));
        QVERIFY(QTest::qWaitFor([&encoder] { return encoder.Arrived() == 1; }));
        form.reset();
        // Still here: the encoder, the store and the log would now be released under the
        // exchange. Leave without doing so.
        std::fputs("the window was destroyed under a busy exchange\n", stderr);
        std::_Exit(3);
    }
    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QString::fromLatin1(BusyCloseChild), QStringLiteral("1"));
    child.setProcessEnvironment(environment);
    child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("busyExchangeAtCloseEndsTheProcess")});
    QVERIFY(child.waitForFinished(60000));
    const QString output = QString::fromUtf8(child.readAllStandardOutput());
    const QString errors = QString::fromUtf8(child.readAllStandardError());
    QVERIFY2(errors.contains(QStringLiteral("Terminate Thread Timeout")), qPrintable(errors));
    QVERIFY2(!output.contains(QStringLiteral("FAIL")), qPrintable(output));
    QCOMPARE(child.exitStatus(), QProcess::NormalExit);
    QVERIFY2(child.exitCode() == 0, qPrintable(errors));
}

QTEST_MAIN(TestMainForm)
#include "tst_mainform.moc"
