#include "ConnectionServiceUnit.h"

#include "Error.h"
#include "Globals.h"
#include "LogFileUnit.h"
#include "PeerSocketUnit.h"
#include "SysOptionUnit.h"

#include <QDeadlineTimer>
#include <QStringDecoder>
#include <atomic>
#include <condition_variable>
#include <mutex>

#ifdef Q_OS_WIN
#include <process.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>
#endif

namespace {

// Four decimal parts of 0 to 255, nothing else: shorthand forms such as "127.1" or "10.0.1"
// are typos far more often than intent.
bool ParseIPv4(QStringView text, quint32& address)
{
    const QList<QStringView> parts = text.split(QLatin1Char('.'));
    if (parts.size() != 4)
        return false;
    address = 0;
    for (const QStringView part : parts) {
        if (part.isEmpty() || part.size() > 3)
            return false;
        uint value = 0;
        for (const QChar c : part) {
            if (c < QLatin1Char('0') || c > QLatin1Char('9'))
                return false;
            value = value * 10 + uint(c.unicode() - '0');
        }
        if (value > 255)
            return false;
        address = (address << 8) | value;
    }
    return true;
}

bool ParsePrefix(QStringView text, int& prefix)
{
    if (text.isEmpty() || text.size() > 2)
        return false;
    prefix = 0;
    for (const QChar c : text) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return false;
        prefix = prefix * 10 + (c.unicode() - '0');
    }
    return prefix <= 32;
}

QString RefusedLine(const QString& peer)
{
    return QStringLiteral("拒绝来自 %1 的连接").arg(peer);
}

QString RefusedCountLine(const QString& peer, int count)
{
    return QStringLiteral("拒绝来自 %1 的连接 %2 次").arg(peer).arg(count);
}

} // namespace

TClientFilter::TClientFilter(const QString& allowedClients)
{
    const QStringList entries = allowedClients.split(QLatin1Char(','), Qt::SkipEmptyParts);
    for (const QString& raw : entries) {
        const QString entry = raw.trimmed();
        if (entry.isEmpty())
            continue;
        FAll = false;
        const qsizetype slash = entry.indexOf(QLatin1Char('/'));
        quint32 address = 0;
        int prefix = 32;
        if (!ParseIPv4(QStringView(entry).left(slash < 0 ? entry.size() : slash), address) ||
            (slash >= 0 && !ParsePrefix(QStringView(entry).mid(slash + 1), prefix))) {
            // A malformed entry admits nobody rather than everybody.
            FMalformed.append(entry);
            continue;
        }
        const quint32 mask = prefix == 0 ? 0 : ~quint32(0) << (32 - prefix);
        FRanges.append({address & mask, mask});
    }
}

bool TClientFilter::Allows(const QHostAddress& peer) const
{
    if (FAll)
        return true;
    bool ok = false;
    const quint32 v4 = peer.toIPv4Address(&ok);
    if (!ok)
        return false;
    for (const TRange& range : FRanges)
        if ((v4 & range.Mask) == range.Address)
            return true;
    return false;
}

QStringList TRefusalLog::Refused(const QString& peer, qint64 nowMs)
{
    QStringList lines = Expire(nowMs);
    const auto window = FWindows.find(peer);
    if (window == FWindows.end()) {
        FWindows.insert(peer, TWindow{nowMs, 0});
        lines.append(RefusedLine(peer));
    } else {
        ++window->Count;
    }
    return lines;
}

QStringList TRefusalLog::Expire(qint64 nowMs)
{
    QStringList lines;
    for (auto window = FWindows.begin(); window != FWindows.end();) {
        if (nowMs - window->Start < WindowMs) {
            ++window;
        } else if (window->Count > 0) {
            // The count opens the next minute, so a peer that keeps knocking gets one line a
            // minute.
            lines.append(RefusedCountLine(window.key(), window->Count));
            *window = TWindow{nowMs, 0};
            ++window;
        } else {
            window = FWindows.erase(window);
        }
    }
    return lines;
}

QStringList TRefusalLog::Flush()
{
    QStringList lines;
    for (auto window = FWindows.cbegin(); window != FWindows.cend(); ++window)
        if (window->Count > 0)
            lines.append(RefusedCountLine(window.key(), window->Count));
    FWindows.clear();
    return lines;
}

// What the connection threads share with the listener; it outlives the listener when a thread
// is still busy at shutdown.
struct TConnectionService::TState {
    THandlerFactory Factory;
    QObject* InfoMemo = nullptr;
    int TimeoutSeconds = 0;
    int MaxConnections = 64;

    std::mutex Lock;
    std::condition_variable Idle;
    int Active = 0;
    bool Stopping = false;
    std::atomic<qint64> Served{0};
    std::atomic<bool> AcceptPaused{false};
    std::function<void()> OnServed;
    std::function<void()> OnSlotFree; // wakes a listener that could not accept

    bool IsStopping()
    {
        std::lock_guard<std::mutex> guard(Lock);
        return Stopping;
    }
};

namespace {

using TState = TConnectionService::TState;

class TSocketConnection : public TConnection {
public:
    explicit TSocketConnection(TPeerSocket& socket) : FSocket(socket) {}
    void Write(const QByteArray& bytes) override
    {
        FSocket.Write(bytes.constData(), bytes.size(), 30000);
        FAnswered = true;
    }
    bool Answered() const { return FAnswered; }

private:
    TPeerSocket& FSocket;
    bool FAnswered = false;
};

// Bytes up to the first 0x00; throws when the peer ends its stream first, sends too much, takes
// too long, or the listener stops. Only the frame reader's room is read, so a peer that streams
// without end costs no more memory than a full frame.
QByteArray ReadFrame(TPeerSocket& socket, TState& state)
{
    TFrameReader reader;
    const QDeadlineTimer deadline = state.TimeoutSeconds > 0
                                        ? QDeadlineTimer(qint64(state.TimeoutSeconds) * 1000)
                                        : QDeadlineTimer(QDeadlineTimer::Forever);
    char chunk[4096];
    for (;;) {
        if (state.IsStopping())
            throw Exception(QStringLiteral("listener stopped"));
        if (deadline.hasExpired())
            throw Exception(QStringLiteral("request timed out"));
        // A request has mostly arrived by the time its thread runs: read first, wait when
        // nothing is there, in short steps, so that a listener that stops is noticed even
        // without a time limit.
        const qsizetype received =
            socket.Read(chunk, qMin<qsizetype>(qsizetype(sizeof chunk), reader.Room()));
        if (received == 0)
            throw Exception(QStringLiteral("connection closed"));
        if (received < 0) {
            const qint64 remaining = deadline.remainingTime(); // -1: no limit
            socket.WaitReadable(remaining < 0 ? 100 : int(qMin<qint64>(100, remaining)));
            continue;
        }
        reader.Feed(chunk, received);
        if (reader.State() == TFrameReader::Complete)
            return reader.Frame();
        if (reader.State() == TFrameReader::Overflow)
            throw Exception(QStringLiteral("request too long"));
    }
}

// Our answer is complete: send FIN first and let the peer close, so that a peer that sent more
// than one request still receives its whole answer instead of a reset. What it still sends is
// read into a small buffer and dropped, for a second at most.
void CloseAfterAnswer(TPeerSocket& socket)
{
    socket.ShutdownSend();
    char sink[4096];
    const QDeadlineTimer deadline(1000);
    try {
        while (!deadline.hasExpired() && socket.WaitReadable(int(deadline.remainingTime())))
            if (socket.Read(sink, sizeof sink) == 0)
                break;
    } catch (const Exception&) {
        // The peer has gone: nothing left to wait for.
    }
}

struct TConnectionTask {
    std::unique_ptr<TPeerSocket> Socket;
    std::shared_ptr<TState> State;
};

void Serve(TConnectionTask& task)
{
    TState& state = *task.State;
    {
        std::unique_ptr<TMessageHandler> handler = state.Factory(state.InfoMemo);
        TSocketConnection connection(*task.Socket);
        bool handled = false;
        try {
            const QString request =
                TConnectionService::DecodeRequest(ReadFrame(*task.Socket, state));
            handled = true;
            if (handler)
                handler->HandleMessage(connection, request);
        } catch (...) {
            // An exchange that fails ends quietly: no response, nothing shown.
        }
        handler.reset();
        if (handled) {
            ++state.Served;
            std::lock_guard<std::mutex> guard(state.Lock);
            if (state.OnServed)
                state.OnServed();
        }
        if (connection.Answered())
            CloseAfterAnswer(*task.Socket);
        task.Socket.reset();
    }
    std::lock_guard<std::mutex> guard(state.Lock);
    --state.Active;
    state.Idle.notify_all();
    if (state.AcceptPaused && state.OnSlotFree)
        state.OnSlotFree();
}

void RunTask(void* argument)
{
    const std::unique_ptr<TConnectionTask> task(static_cast<TConnectionTask*>(argument));
    try {
        Serve(*task);
    } catch (...) {
    }
}

#ifdef Q_OS_WIN
unsigned __stdcall ConnectionThread(void* argument)
{
    RunTask(argument);
    return 0;
}
#else
void* ConnectionThread(void* argument)
{
    RunTask(argument);
    return nullptr;
}
#endif

// Serves the task on a thread of its own with the connection stack; false, and the task still
// ours, when no thread can be had.
bool StartConnectionThread(std::unique_ptr<TConnectionTask>& task)
{
#ifdef Q_OS_WIN
    const uintptr_t handle =
        _beginthreadex(nullptr, TConnectionService::ConnectionStackBytes, ConnectionThread,
                       task.get(), STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
    if (handle == 0)
        return false;
    CloseHandle(reinterpret_cast<HANDLE>(handle));
#else
    pthread_attr_t attributes;
    if (pthread_attr_init(&attributes) != 0)
        return false;
    pthread_attr_setstacksize(&attributes, TConnectionService::ConnectionStackBytes);
    pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
    pthread_t thread;
    const int result = pthread_create(&thread, &attributes, ConnectionThread, task.get());
    pthread_attr_destroy(&attributes);
    if (result != 0)
        return false;
#endif
    task.release(); // the thread owns it now
    return true;
}

} // namespace

void TConnectionService::TSpareDescriptor::Reserve()
{
#ifndef Q_OS_WIN
    // Sockets do not count against a file limit on Windows; elsewhere they share one.
    if (FDescriptor < 0)
        FDescriptor = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
#endif
}

void TConnectionService::TSpareDescriptor::Release()
{
#ifndef Q_OS_WIN
    if (FDescriptor >= 0)
        ::close(FDescriptor);
    FDescriptor = -1;
#endif
}

TConnectionService::TConnectionService(THandlerFactory factory, QObject* infoMemo,
                                       std::function<void(const QString&)> addMemoLine,
                                       QObject* parent)
    : QTcpServer(parent), FState(std::make_shared<TState>()), FAddMemoLine(std::move(addMemoLine))
{
    FState->Factory = std::move(factory);
    FState->InfoMemo = infoMemo;
    FState->OnServed = [this] { emit RequestServed(); };
    FState->OnSlotFree = [this] {
        QMetaObject::invokeMethod(this, &TConnectionService::ResumeAccepting, Qt::QueuedConnection);
    };
    FClock.start();
    FLogTimer.setInterval(250);
    connect(&FLogTimer, &QTimer::timeout, this, &TConnectionService::OnLogTimer);
    // Out of descriptors, the listener retries a few times a second until some are free, and
    // at once when one of its connections ends.
    FResumeTimer.setSingleShot(true);
    FResumeTimer.setInterval(250);
    connect(&FResumeTimer, &QTimer::timeout, this, &TConnectionService::ResumeAccepting);
}

TConnectionService::~TConnectionService()
{
    CloseListener();
    std::lock_guard<std::mutex> guard(FState->Lock);
    FState->Stopping = true;
    // A thread still busy must not reach the destroyed listener.
    FState->OnServed = nullptr;
    FState->OnSlotFree = nullptr;
}

QString TConnectionService::DecodeRequest(const QByteArray& frame)
{
    QStringDecoder decoder(QStringDecoder::Utf8, QStringConverter::Flag::Stateless);
    const QString text = decoder.decode(frame);
    return decoder.hasError() ? QString() : text;
}

void TConnectionService::StartListening()
{
    int port = 8886;
    QString line;
    switch (InterfaceMode) {
    case 2:
        port = SysOption ? SysOption->PolicePortNo : 8885;
        line = QStringLiteral("公安接口监听服务器已经启动...");
        break;
    case 3:
        port = SysOption ? SysOption->MemberPortNo : 8883;
        line = QStringLiteral("会员卡接口监听服务器已经启动...");
        break;
    default:
        port = SysOption ? SysOption->DoorlockPortNo : 8886;
        line = QStringLiteral("门锁接口监听服务器已经启动...");
        break;
    }
    if (SysOption) {
        FFilter = TClientFilter(SysOption->AllowedClients);
        for (const QString& entry : FFilter.MalformedEntries())
            WriteLog(QStringLiteral("AllowedClients 中的条目无效，不允许任何地址: %1").arg(entry));
        FState->TimeoutSeconds = qMax(0, SysOption->RequestTimeoutSeconds);
        FState->MaxConnections = qMax(1, SysOption->MaxConnections);
    }
    {
        std::lock_guard<std::mutex> guard(FState->Lock);
        FState->Stopping = false;
    }
    if (FAddMemoLine)
        FAddMemoLine(line);
    if (!listen(QHostAddress::AnyIPv4, quint16(port))) {
        if (serverError() == QAbstractSocket::AddressInUseError)
            throw Exception(
                QStringLiteral("Could not bind socket. Address and port are already in use."));
        throw Exception(errorString());
    }
    pauseAccepting(); // for good: the loop below accepts
    FAcceptNotifier = std::make_unique<QSocketNotifier>(socketDescriptor(), QSocketNotifier::Read);
    connect(FAcceptNotifier.get(), &QSocketNotifier::activated, this,
            &TConnectionService::AcceptWaiting);
}

void TConnectionService::StopListening()
{
    CloseListener();
    FlushRefusals();
    std::unique_lock<std::mutex> guard(FState->Lock);
    FState->Stopping = true;
    FState->Idle.wait_for(guard, std::chrono::milliseconds(5000),
                          [this] { return FState->Active == 0; });
    if (FState->Active > 0)
        throw Exception(QStringLiteral("Terminate Thread Timeout"));
    guard.unlock();
    if (FAddMemoLine)
        FAddMemoLine(QStringLiteral("接口监听服务器已经停止。"));
}

void TConnectionService::CloseListener()
{
    FAcceptNotifier.reset(); // before its socket goes
    FResumeTimer.stop();
    FAcceptPaused = false;
    FAcceptErrorLogged = false;
    FState->AcceptPaused = false;
    close();
}

qint64 TConnectionService::RequestsServed() const
{
    return FState->Served;
}

int TConnectionService::ActiveConnections() const
{
    std::lock_guard<std::mutex> guard(FState->Lock);
    return FState->Active;
}

void TConnectionService::AcceptWaiting()
{
    for (int i = 0; i < 64 && FAcceptNotifier && !FAcceptPaused; ++i) {
        const TAccepted next = AcceptConnection(socketDescriptor());
        switch (next.Status) {
        case TAccepted::Accepted:
            incomingConnection(next.Descriptor);
            break;
        case TAccepted::PeerGone:
            break;
        case TAccepted::NoneWaiting:
            return;
        case TAccepted::Refused:
            PauseAccepting(next.Error);
            return;
        }
    }
}

void TConnectionService::PauseAccepting(const QString& error)
{
    // While descriptors are short, every freed one lets a single connection in before the next
    // refusal: the shortage gets one line when it starts and one when it is over, and the
    // listener waits for a retry instead of spinning on it.
    FAcceptNotifier->setEnabled(false);
    FAcceptPaused = true;
    FState->AcceptPaused = true;
    FLastAcceptError = FClock.elapsed();
    if (!FAcceptErrorLogged) {
        FAcceptErrorLogged = true;
        FSpare.Release();
        WriteLog(QStringLiteral("暂停接受连接: %1").arg(error));
        FSpare.Reserve();
        FLogTimer.start();
    }
    FResumeTimer.start();
}

void TConnectionService::ResumeAccepting()
{
    if (!FAcceptPaused || !FAcceptNotifier)
        return;
    FAcceptPaused = false;
    FState->AcceptPaused = false;
    FSpare.Reserve();
    FAcceptNotifier->setEnabled(true);
    AcceptWaiting();
}

void TConnectionService::incomingConnection(qintptr socketDescriptor)
{
    auto task = std::make_unique<TConnectionTask>();
    task->Socket = std::make_unique<TPeerSocket>(socketDescriptor);
    task->State = FState;
    const qint64 now = FClock.elapsed();

    // Refused peers are closed here, before any thread or buffer is spent on them.
    if (!FFilter.AllowsEveryone()) {
        const QHostAddress peer = task->Socket->PeerAddress();
        if (!FFilter.Allows(peer)) {
            for (const QString& line : FRefusals.Refused(peer.toString(), now))
                WriteLog(line);
            FLogTimer.start();
            return;
        }
    }
    {
        std::lock_guard<std::mutex> guard(FState->Lock);
        if (FState->Active < FState->MaxConnections)
            ++FState->Active;
        else
            task.reset();
    }
    if (!task) {
        // A full house: closed at once without reading, counted for the burst's one line.
        if (FBurstRefused == 0)
            FBurstStart = now;
        ++FBurstRefused;
        FBurstLast = now;
        FLogTimer.start();
        return;
    }
    if (!StartConnectionThread(task)) {
        // No thread to be had: this connection is closed, the listener goes on.
        task.reset();
        std::lock_guard<std::mutex> guard(FState->Lock);
        --FState->Active;
        FState->Idle.notify_all();
    }
}

void TConnectionService::OnLogTimer()
{
    const qint64 now = FClock.elapsed();
    for (const QString& line : FRefusals.Expire(now))
        WriteLog(line);
    if (FBurstRefused > 0 &&
        (now - FBurstLast >= BurstQuietMs || now - FBurstStart >= TRefusalLog::WindowMs))
        WriteBurstLine();
    if (FAcceptErrorLogged && !FAcceptPaused && now - FLastAcceptError >= AcceptQuietMs) {
        FAcceptErrorLogged = false;
        WriteLog(QStringLiteral("恢复接受连接"));
    }
    if (FRefusals.IsEmpty() && FBurstRefused == 0 && !FAcceptErrorLogged)
        FLogTimer.stop();
}

void TConnectionService::FlushRefusals()
{
    FLogTimer.stop();
    for (const QString& line : FRefusals.Flush())
        WriteLog(line);
    if (FBurstRefused > 0)
        WriteBurstLine();
}

void TConnectionService::WriteBurstLine()
{
    WriteLog(QStringLiteral("连接数已达上限 %1，拒绝了 %2 个连接")
                 .arg(FState->MaxConnections)
                 .arg(FBurstRefused));
    FBurstRefused = 0;
}
