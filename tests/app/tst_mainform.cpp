/*
 * Drives the main window through Qt Test against a fake door-lock device and a notification
 * recorder. Each test builds a fresh TMainForm over a process fixture that `init` resets. Actions
 * that open modal windows block in their own event loop, so each reply is armed beforehand as a
 * zero-delay timer. The timer then runs inside that loop and fills in or closes the window. The
 * tests check the window's layout, the password gate on closing and options, serving on the
 * listening socket while a dialog is open, the mode-dependent titles, and what happens when the
 * port is taken or no device is present.
 */
#include "AboutFormUnit.h"
#include "BaseMemberUnit.h"
#include "BasePoliceUnit.h"
#include "ConnectionServiceUnit.h"
#include "DoorlockTestFormUnit.h"
#include "Globals.h"
#include "MainFormUnit.h"
#include "OperatorNotification.h"
#include "SysOptionUnit.h"
#include "TestSupport.h"

#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <future>

namespace {

// Answers the next password prompt with the entry, or cancels it when the entry is null.
void AnswerPrompt(const QString& entry)
{
    // Armed before the call that opens the prompt; the zero-delay timer fires only once the
    // prompt's modal loop spins. A failing QVERIFY here returns from the lambda alone, so the
    // prompt may then stay open.
    QTimer::singleShot(0, [entry] {
        QWidget* prompt = QApplication::activeModalWidget();
        QVERIFY(prompt);
        QCOMPARE(prompt->windowTitle(), QStringLiteral("请输入管理员密码"));
        // A null QString cancels, while an empty but non-null one would be typed and submitted.
        if (entry.isNull()) {
            FindChild<QPushButton>(*prompt, "btnCancel")->click();
            return;
        }
        FindChild<QLineEdit>(*prompt, "edtPswd")->setText(entry);
        FindChild<QPushButton>(*prompt, "btnOK")->click();
    });
}

} // namespace

class TestMainForm : public QObject {
    Q_OBJECT
private slots:
    void init()
    {
        // A fresh fixture per test, so options, password and stored state from one test never
        // reach the next.
        Fixture = std::make_unique<TProcessFixture>(false);
        SysOption->SetPassword(QStringLiteral("admin"));
        // Port 0 makes the listener take any free port; tests read the real one back through
        // `TCPServer->serverPort()`.
        SysOption->DoorlockPortNo = 0;
        Device.Calls.clear();
        // `Doorlock` is a process-wide pointer; tests may set it to null, and this puts the fake
        // back before each test.
        Doorlock = &Device;
        // Mode 1 is the door-lock mode, as the data rows of `aboutShowsTheModesTitle` show.
        InterfaceMode = 1;
    }
    void cleanup() { Fixture.reset(); }

    void windowAsDrawn();
    void closingNeedsThePassword();
    void optionsAskFirst();
    void testOpensWithoutPassword();
    void servesWhileADialogIsOpen();
    void aboutShowsTheModesTitle_data();
    void aboutShowsTheModesTitle();
    void portInUseStillOpensTheWindow();
    void policeTestShowsTheGuestXml();
    void modesWithoutDevice_data();
    void modesWithoutDevice();

private:
    std::unique_ptr<TProcessFixture> Fixture;
    // Lives as long as the test object, so `Doorlock` never points at a destroyed device between
    // tests; `init` clears its recorded calls.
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
    // Separators become "|", so the comparison checks both the order of the actions and where the
    // separators fall.
    for (QAction* action : FindChild<QToolBar>(form, "ToolBar")->actions())
        toolBar << (action->isSeparator() ? QStringLiteral("|") : action->objectName());
    QCOMPARE(toolBar, (QStringList{"OptionAction", "ChangePasswordAction", "|", "AboutAction", "|",
                                   "ExitAction"}));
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
    // The server is already listening after `show`, which the cancelled exit must leave untouched.
    QVERIFY(form.TCPServer->isListening());
    AnswerPrompt(QString());
    FindChild<QAction>(form, "ExitAction")->trigger();
    QVERIFY(form.isVisible());
    QVERIFY(form.TCPServer->isListening());

    AnswerPrompt(QStringLiteral("wrong"));
    // After the wrong entry, this later timer clicks btnCancel on whatever modal window is active
    // 50 ms on. The recorder expects exactly one notification from the failed attempt.
    QTimer::singleShot(50, [] {
        FindChild<QPushButton>(*QApplication::activeModalWidget(), "btnCancel")->click();
    });
    form.close(); // the window's close button
    QVERIFY(form.isVisible());
    QCOMPARE(recorder.Entries.size(), 1);

    AnswerPrompt(QStringLiteral("admin"));
    form.close();
    QVERIFY(!form.isVisible());
}

void TestMainForm::optionsAskFirst()
{
    TMainForm form;
    AnswerPrompt(QString());
    FindChild<QAction>(form, "OptionAction")->trigger();
    QVERIFY(Device.Calls.isEmpty());
    // The surrounding spaces are still accepted, as the ShowOptions call below shows.
    AnswerPrompt(QStringLiteral(" admin "));
    FindChild<QAction>(form, "OptionAction")->trigger();
    QCOMPARE(Device.Calls, QStringList{QStringLiteral("ShowOptions")});
}

void TestMainForm::testOpensWithoutPassword()
{
    TMainForm form;
    QString opened;
    // Runs only inside the modal loop of a window that opens; the form as context cancels it
    // when no window opened, so it never outlives `opened`.
    const auto closeWhatOpened = [&form, &opened] {
        QTimer::singleShot(0, &form, [&opened] {
            QWidget* window = QApplication::activeModalWidget();
            opened = window ? QString::fromLatin1(window->metaObject()->className()) : QString();
            if (window)
                window->close();
        });
    };
    // No prompt is armed: the test window must open with no password asked.
    closeWhatOpened();
    FindChild<QAction>(form, "TestAction")->trigger();
    QCOMPARE(opened, QStringLiteral("TDoorlockTestForm"));
    // With no device, the test action opens no window, so `opened` stays empty.
    Doorlock = nullptr;
    opened.clear();
    closeWhatOpened();
    FindChild<QAction>(form, "TestAction")->trigger();
    QCOMPARE(opened, QString());
}

void TestMainForm::servesWhileADialogIsOpen()
{
    TMainForm form;
    const quint16 port = form.TCPServer->serverPort();
    QByteArray answer;
    // Fires inside the modal loop of the test window that the trigger below opens.
    QTimer::singleShot(0, [&] {
        // The test window is open and modal; a PMS request is answered all the same.
        auto reply = std::async(std::launch::async, [port] {
            QTcpSocket socket;
            socket.connectToHost(QHostAddress::LocalHost, port);
            socket.waitForConnected(5000);
            socket.write(QByteArray("<a type=\"EraseCard\"/>", 22) + '\0');
            QByteArray bytes;
            // Reads until the server closes the connection or 5 s pass with no data.
            while (socket.waitForReadyRead(5000))
                bytes += socket.readAll();
            return bytes;
        });
        // Polling every 10 ms keeps this thread's event loop serving the listener while the client
        // waits.
        while (reply.wait_for(std::chrono::milliseconds(10)) != std::future_status::ready)
            QCoreApplication::processEvents();
        answer = reply.get();
        QApplication::activeModalWidget()->close();
    });
    FindChild<QAction>(form, "TestAction")->trigger();
    // The reply must end with the NUL terminator; on failure the raw answer is printed.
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
    // Set before the about form is built, since the title must follow the mode the form finds at
    // construction.
    InterfaceMode = mode;
    TAboutForm about;
    QCOMPARE(about.windowTitle(), QStringLiteral("关于 ") + title);
    QCOMPARE(FindChild<QLabel>(about, "lblAppTitle")->text(), title);
    QCOMPARE(FindChild<QLabel>(about, "lblVersion")->text(), QStringLiteral("版本 1.0.0.0"));
    QCOMPARE(about.size(), QSize(413, 262));
}

void TestMainForm::portInUseStillOpensTheWindow()
{
    // Takes a free port first, then points the main window at it so its own listen must fail.
    QTcpServer holder;
    QVERIFY(holder.listen(QHostAddress::AnyIPv4, 0));
    SysOption->DoorlockPortNo = holder.serverPort();
    TNotificationRecorder recorder;
    TMainForm form;
    form.show();
    // Exactly one error notification, and the window still opens with its usual start line.
    QCOMPARE(recorder.Entries.size(), 1);
    QCOMPARE(recorder.Entries[0].Text,
             QStringLiteral("Could not bind socket. Address and port are already in use."));
    QCOMPARE(recorder.Entries[0].Icon, TNotifyIcon::Error);
    QVERIFY(form.isVisible());
    QCOMPARE(FindChild<QPlainTextEdit>(form, "InfoMemo")->toPlainText(),
             QStringLiteral("门锁接口监听服务器已经启动..."));
}

namespace {

// Hands out its one guest while `Holds` is true and null otherwise, so both outcomes can be driven
// from one object.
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
    // Cleared before the comparisons, because a failing QCOMPARE returns early and would leave the
    // global pointing at the destroyed local.
    PoliceDevice = nullptr;
    QCOMPARE(recorder.Entries.size(), 2);
    QCOMPARE(recorder.Entries[0].Caption, QStringLiteral("TarnelVexa公安接口"));
    QVERIFY(recorder.Entries[0].Text.startsWith(QStringLiteral("<Guest><RoomNo>301</RoomNo>")));
    // The first entry shows the guest as XML with no icon, under the police-mode caption.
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
    // Both ports 0 so either mode's listener starts on a free port.
    SysOption->PolicePortNo = 0;
    SysOption->MemberPortNo = 0;
    TNotificationRecorder recorder;
    TMainForm form;
    QCOMPARE(FindChild<QPlainTextEdit>(form, "InfoMemo")->toPlainText(), startLine);
    AnswerPrompt(QStringLiteral("admin"));
    FindChild<QAction>(form, "OptionAction")->trigger(); // asks, then nothing to show
    QWidget* opened = nullptr;
    // Records any modal window the test action might open. `qWait` then lets the timer fire even
    // when no modal loop runs.
    QTimer::singleShot(0, [&opened] { opened = QApplication::activeModalWidget(); });
    FindChild<QAction>(form, "TestAction")->trigger();
    QTest::qWait(10);
    QVERIFY(!opened);
    QVERIFY(recorder.Entries.isEmpty());
    // The door-lock fake goes unused in these modes: options only asks for the password, and the
    // test action does nothing.
    QVERIFY(Device.Calls.isEmpty());
}

QTEST_MAIN(TestMainForm)
#include "tst_mainform.moc"
