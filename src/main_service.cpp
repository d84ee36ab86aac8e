// tarnelvexa-service: the interface without windows, for a server or a supervisor. The log
// pane's lines go to standard output, operator messages to standard error.
#include "ConnectionServiceUnit.h"
#include "Error.h"
#include "ExeFolder.h"
#include "GbkCheck.h"
#include "Globals.h"
#include "OperatorNotification.h"
#include "StartupUnit.h"
#include "SysOptionUnit.h"

#include <QAbstractNativeEventFilter>
#include <QCoreApplication>
#include <QSocketNotifier>
#include <cstdio>
#include <cstdlib>

#ifdef Q_OS_WIN
#include <windows.h>
#else
#include <csignal>
#include <unistd.h>
#endif

namespace {

void PrintLine(const QString& line)
{
    const QByteArray bytes = (line + QLatin1Char('\n')).toUtf8();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout);
    std::fflush(stdout);
}

#ifdef Q_OS_WIN
// Set once the service has stopped and released everything.
HANDLE Stopped = CreateEventW(nullptr, TRUE, FALSE, nullptr);

// Ctrl+C, Ctrl+Break, closing the console window, logging off, shutting down. Windows ends the
// process as soon as this returns from a close, log-off or shut-down event, so it waits for the
// clean stop (Windows allows about five seconds).
BOOL WINAPI OnConsoleEvent(DWORD event)
{
    QMetaObject::invokeMethod(QCoreApplication::instance(), &QCoreApplication::quit,
                              Qt::QueuedConnection);
    if (event == CTRL_CLOSE_EVENT || event == CTRL_LOGOFF_EVENT || event == CTRL_SHUTDOWN_EVENT)
        WaitForSingleObject(Stopped, 4500);
    return TRUE;
}

// WM_CLOSE posted to the main thread: what QProcess::terminate and other supervisors send to a
// program without windows.
class TCloseMessageFilter : public QAbstractNativeEventFilter {
public:
    bool nativeEventFilter(const QByteArray& type, void* message, qintptr*) override
    {
        const MSG* msg = static_cast<const MSG*>(message);
        if (type != "windows_generic_MSG" || msg->message != WM_CLOSE || msg->hwnd)
            return false;
        QCoreApplication::quit();
        return true;
    }
};

void QuitOnSignals()
{
    static TCloseMessageFilter closeMessages;
    QCoreApplication::instance()->installNativeEventFilter(&closeMessages);
    SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
}

void ReportStopped()
{
    SetEvent(Stopped);
}
#else
int SignalPipe[2] = {-1, -1};

void OnSignal(int)
{
    const char byte = 1;
    [[maybe_unused]] const ssize_t written = ::write(SignalPipe[1], &byte, 1);
}

// SIGINT and SIGTERM reach the event loop through a pipe, the one safe way out of a handler.
void QuitOnSignals()
{
    if (::pipe(SignalPipe) != 0)
        return;
    auto* notifier =
        new QSocketNotifier(SignalPipe[0], QSocketNotifier::Read, QCoreApplication::instance());
    QObject::connect(notifier, &QSocketNotifier::activated, QCoreApplication::instance(),
                     &QCoreApplication::quit);
    struct sigaction action = {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGINT, &action, nullptr);
    ::sigaction(SIGTERM, &action, nullptr);
}

void ReportStopped() {}
#endif

int Serve()
{
    if (!CheckGbkConverter())
        return 1;
    TProcessObjects objects(ExeFolder());
    return RunMainSequence([&] {
        const QString title = InterfaceTitle(InterfaceMode);
        QCoreApplication::setApplicationName(title);
        TConnectionService service(HandlerFactoryFor(InterfaceMode), nullptr, PrintLine);
        const QString notice = InterfaceModeNotice(SysOption ? SysOption->InterfaceMode : 1);
        if (!notice.isEmpty())
            PrintLine(notice);
        try {
            service.StartListening();
        } catch (const Exception& e) {
            NotifyOperator(title, e.Message(), TNotifyIcon::Error);
            return 1;
        }
        QuitOnSignals();
        QCoreApplication::exec();
        try {
            service.StopListening();
        } catch (const Exception& e) {
            NotifyOperator(title, e.Message(), TNotifyIcon::Error);
            // An exchange still holds the encoder or the store; releasing them under it would
            // crash, so the process ends here.
            std::_Exit(0);
        }
        return 0;
    });
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication application(argc, argv);
    const int code = Serve();
    ReportStopped();
    return code;
}
