/*
 * Checks the main window's status bar fields: the mode, the listener's port and state, the count
 * of served requests, and the state of the LockSDK library. `init` and `cleanup` remove the
 * library and simulator settings from the program folder, so each test starts with no library
 * present. Requests are sent from a worker thread while this thread keeps processing events, so
 * the window's server can answer them. The library test that loads the file runs last, because a
 * loaded library stays in the process.
 */
#include "ConnectionServiceUnit.h"
#include "ExeFolder.h"
#include "Globals.h"
#include "LockSDKDoorlockUnit.h"
#include "MainFormUnit.h"
#include "ModalScript.h"
#include "OperatorNotification.h"
#include "SysOptionUnit.h"
#include "TestSupport.h"

#include <QAction>
#include <QApplication>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <future>

// The main window's status bar. This suite has a program folder of its own, so it can take
// LockSDK.dll away, break it and put the encoder simulator there without disturbing others.
namespace {

QString Library()
{
    return ExeFolder() + QStringLiteral("LockSDK.dll");
}

QString Field(TMainForm& form, const char* name)
{
    return FindChild<QLabel>(form, name)->text();
}

// One request as a PMS sends it, answered while this thread goes on serving the window.
QByteArray Exchange(quint16 port, const QByteArray& request)
{
    // Blocking socket calls run on another thread so the listener on this thread is not starved.
    auto reply = std::async(std::launch::async, [port, request] {
        QTcpSocket socket;
        socket.connectToHost(QHostAddress::LocalHost, port);
        socket.waitForConnected(5000);
        // Each request ends with a NUL byte.
        socket.write(request + '\0');
        QByteArray bytes;
        while (socket.waitForReadyRead(5000))
            bytes += socket.readAll();
        return bytes;
    });
    // Keeps this thread's events flowing every 10 ms until the worker has the whole reply, which
    // ends when the server closes the connection or 5 s pass idle.
    while (reply.wait_for(std::chrono::milliseconds(10)) != std::future_status::ready)
        QCoreApplication::processEvents();
    return reply.get();
}

} // namespace

class TestMainStatusBar : public QObject {
    Q_OBJECT
private slots:
    void init()
    {
        // Removed before the fixture is built, so no earlier run's library or simulator settings
        // are found.
        QFile::remove(Library());
        QFile::remove(ExeFolder() + QStringLiteral("LockSDK-sim.ini"));
        Fixture = std::make_unique<TProcessFixture>(false);
        SysOption->SetPassword(QStringLiteral("admin"));
        SysOption->DoorlockPortNo = 0;
        SysOption->PolicePortNo = 0;
        SysOption->MemberPortNo = 0;
        InterfaceMode = 1;
    }
    void cleanup()
    {
        Fixture.reset();
        // Put back because `modeAndListener` changes the mode.
        InterfaceMode = 1;
        QFile::remove(Library());
        QFile::remove(ExeFolder() + QStringLiteral("LockSDK-sim.ini"));
    }

    void modeAndListener_data();
    void modeAndListener();
    void portInUse();
    void requestsServed();
    void libraryState_data();
    void libraryState();
    // Last: a library once loaded stays in the process (and on Windows its file cannot be
    // removed while it is).
    void libraryLoadedFromTheTestWindow();

private:
    std::unique_ptr<TProcessFixture> Fixture;
};

void TestMainStatusBar::modeAndListener_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<QString>("modeField");
    QTest::newRow("door lock") << 1 << "模式：门锁接口";
    QTest::newRow("police") << 2 << "模式：公安接口";
    QTest::newRow("member card") << 3 << "模式：会员卡接口";
}

void TestMainStatusBar::modeAndListener()
{
    QFETCH(int, mode);
    QFETCH(QString, modeField);
    InterfaceMode = mode;
    // With a device other than LockSDK, the library field must stay hidden.
    TFakeDoorlock device; // not the LockSDK device: no library to tell of
    Doorlock = &device;
    TMainForm form;
    QVERIFY(form.TCPServer->isListening());
    QCOMPARE(Field(form, "lblMode"), modeField);
    QCOMPARE(Field(form, "lblListener"),
             QStringLiteral("端口 %1：正在监听").arg(form.TCPServer->serverPort()));
    QCOMPARE(Field(form, "lblRequests"), QStringLiteral("已处理请求：0"));
    QVERIFY(FindChild<QLabel>(form, "lblLibrary")->isHidden());
}

void TestMainStatusBar::portInUse()
{
    QTcpServer holder;
    QVERIFY(holder.listen(QHostAddress::AnyIPv4, 0));
    SysOption->DoorlockPortNo = holder.serverPort();
    TNotificationRecorder recorder;
    TMainForm form;
    // When listening fails, the field shows the configured port together with the not-listening
    // state.
    QCOMPARE(Field(form, "lblListener"),
             QStringLiteral("端口 %1：未监听").arg(holder.serverPort()));
}

void TestMainStatusBar::requestsServed()
{
    TFakeDoorlock device;
    Doorlock = &device;
    TMainForm form;
    form.show();
    const quint16 port = form.TCPServer->serverPort();
    // Two rounds, so the counter is seen going from 1 to 2 and not just set once.
    for (int served = 1; served <= 2; ++served) {
        const QByteArray answer = Exchange(port, "<DoorRequest type=\"ReadCard\"/>");
        QVERIFY2(answer.contains("<ResultCode>200</ResultCode>"), answer.constData());
        // Polls, since the label can change after the reply has already reached the client.
        QTRY_COMPARE(Field(form, "lblRequests"), QStringLiteral("已处理请求：%1").arg(served));
    }
}

void TestMainStatusBar::libraryState_data()
{
    QTest::addColumn<QByteArray>("library"); // null: no file
    QTest::addColumn<QString>("field");
    QTest::newRow("missing") << QByteArray() << "LockSDK.dll：未找到";
    // Garbage bytes in place of the library give the cannot-load state rather than not-found.
    QTest::newRow("unloadable") << QByteArray("not a library") << "LockSDK.dll：无法加载";
}

void TestMainStatusBar::libraryState()
{
    QFETCH(QByteArray, library);
    QFETCH(QString, field);
    // Only a null value skips the file. An empty non-null array would write an empty file.
    if (!library.isNull()) {
        QFile file(Library());
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(library);
    }
    TNotificationRecorder recorder;
    TLockSDKDoorlock device;
    // The load is attempted before the window is built, so the label shows the outcome of this
    // attempt.
    device.OpenPort();
    Doorlock = &device;
    TMainForm form;
    QVERIFY(FindChild<QLabel>(form, "lblLibrary")->isVisibleTo(&form));
    QCOMPARE(Field(form, "lblLibrary"), field);
    // Cleared so the global no longer points at the local device once it is destroyed.
    Doorlock = nullptr;
}

void TestMainStatusBar::libraryLoadedFromTheTestWindow()
{
    TNotificationRecorder recorder;
    TLockSDKDoorlock device;
    device.OpenPort(); // no library yet
    Doorlock = &device;
    TMainForm form;
    QCOMPARE(Field(form, "lblLibrary"), QStringLiteral("LockSDK.dll：未找到"));

    // The simulator is copied in only after the window has reported not-found, so the change must
    // come from the test window.
    QVERIFY(QFile::copy(QStringLiteral(LOCKSDK_SIMULATOR), Library()));
    // The script acts on the one modal window that opens: it opens the port, which loads the
    // library, then closes the window.
    TModalScript script({[](QWidget& testWindow) {
        FindChild<QPushButton>(testWindow, "OpenPortBtn")->click();
        testWindow.close();
    }});
    FindChild<QAction>(form, "TestAction")->trigger();
    QCOMPARE(script.Seen.size(), 1);
    QVERIFY2(script.Seen[0].startsWith(QStringLiteral("TDoorlockTestForm:")),
             qPrintable(script.Seen[0]));
    // The same window now shows the loaded state without being rebuilt.
    QCOMPARE(Field(form, "lblLibrary"), QStringLiteral("LockSDK.dll：已加载"));
    Doorlock = nullptr;
}

QTEST_MAIN(TestMainStatusBar)
#include "tst_mainstatusbar.moc"
