#include "ConnectionServiceUnit.h"

#include "Error.h"
#include "Globals.h"
#include "LogFileUnit.h"
#include "SysOptionUnit.h"

#include <QElapsedTimer>
#include <QStringDecoder>
#include <QTcpSocket>
#include <QThread>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>

#ifdef Q_OS_WIN
#include <winsock2.h>
#define SHUTDOWN_SEND SD_SEND
#else
#include <sys/socket.h>
#define SHUTDOWN_SEND SHUT_WR
#endif

TClientFilter::TClientFilter(const QString& allowedClients)
{
    const QStringList entries = allowedClients.split(QLatin1Char(','), Qt::SkipEmptyParts);
    for (const QString& raw : entries) {
        const QString entry = raw.trimmed();
        if (entry.isEmpty())
            continue;
        FAll = false;
        // A malformed entry admits nobody rather than everybody.
        const QPair<QHostAddress, int> range = entry.contains(QLatin1Char('/'))
                                                   ? QHostAddress::parseSubnet(entry)
                                                   : qMakePair(QHostAddress(entry), 32);
        if (range.first.protocol() == QAbstractSocket::IPv4Protocol)
            FRanges.append(range);
    }
}

bool TClientFilter::Allows(const QHostAddress& peer) const
{
    if (FAll)
        return true;
    bool ok = false;
    const QHostAddress v4(peer.toIPv4Address(&ok));
    if (!ok)
        return false;
    for (const auto& range : FRanges)
        if (v4.isInSubnet(range))
            return true;
    return false;
}

// What the connection threads share with the listener; it outlives the listener when a thread
// is still busy at shutdown.
struct TConnectionService::TState {
    THandlerFactory Factory;
    QObject* InfoMemo = nullptr;
    TClientFilter Filter;
    int TimeoutSeconds = 0;

    std::mutex Lock;
    std::condition_variable Idle;
    int Active = 0;
    bool Stopping = false;
    std::atomic<qint64> Served{0};
    std::function<void()> OnServed;

    bool IsStopping()
    {
        std::lock_guard<std::mutex> guard(Lock);
        return Stopping;
    }
};

namespace {

class TSocketConnection : public TConnection {
public:
    explicit TSocketConnection(QTcpSocket& socket) : FSocket(socket) {}
    void Write(const QByteArray& bytes) override
    {
        if (FSocket.write(bytes) != bytes.size())
            throw Exception(FSocket.errorString());
        while (FSocket.bytesToWrite() > 0)
            if (!FSocket.waitForBytesWritten(30000))
                throw Exception(FSocket.errorString());
    }

private:
    QTcpSocket& FSocket;
};

// Bytes up to the first 0x00; throws when the peer closes first, sends too much, takes too
// long, or the listener stops.
QByteArray ReadFrame(QTcpSocket& socket, TConnectionService::TState& state)
{
    QByteArray buffer;
    QElapsedTimer clock;
    clock.start();
    const qint64 limitMs = qint64(state.TimeoutSeconds) * 1000;
    for (;;) {
        const qsizetype end = buffer.indexOf('\0');
        if (end >= 0) {
            if (end > TConnectionService::MaxFrameBytes)
                throw Exception(QStringLiteral("request too long"));
            return buffer.left(end);
        }
        if (buffer.size() > TConnectionService::MaxFrameBytes)
            throw Exception(QStringLiteral("request too long"));
        if (state.IsStopping())
            throw Exception(QStringLiteral("listener stopped"));
        if (limitMs > 0 && clock.elapsed() >= limitMs)
            throw Exception(QStringLiteral("request timed out"));
        if (socket.bytesAvailable() == 0 && !socket.waitForReadyRead(100)) {
            if (socket.state() != QAbstractSocket::ConnectedState)
                throw Exception(QStringLiteral("connection closed"));
            continue;
        }
        // Never more than one byte past the limit, so an endless stream is not kept in memory.
        buffer += socket.read(TConnectionService::MaxFrameBytes + 1 - buffer.size());
    }
}

// Our side is done: send FIN first and let the peer close, so that a peer that sent more than
// one request still receives its whole answer instead of a reset.
void CloseConnection(QTcpSocket& socket)
{
    if (socket.state() == QAbstractSocket::ConnectedState) {
        ::shutdown(socket.socketDescriptor(), SHUTDOWN_SEND);
        QElapsedTimer clock;
        clock.start();
        while (socket.state() == QAbstractSocket::ConnectedState && clock.elapsed() < 1000) {
            socket.waitForReadyRead(50);
            socket.readAll();
        }
    }
    socket.abort();
}

void Serve(qintptr descriptor, std::shared_ptr<TConnectionService::TState> state)
{
    {
        QTcpSocket socket;
        if (socket.setSocketDescriptor(descriptor)) {
            const QHostAddress peer = socket.peerAddress();
            if (!state->Filter.Allows(peer)) {
                WriteLog(QStringLiteral("拒绝来自 %1 的连接").arg(peer.toString()));
                socket.abort();
            } else {
                std::unique_ptr<TMessageHandler> handler = state->Factory(state->InfoMemo);
                bool handled = false;
                try {
                    const QString request =
                        TConnectionService::DecodeRequest(ReadFrame(socket, *state));
                    TSocketConnection connection(socket);
                    handled = true;
                    if (handler)
                        handler->HandleMessage(connection, request);
                } catch (...) {
                    // An exchange that fails ends quietly: no response, nothing shown.
                }
                handler.reset();
                if (handled) {
                    ++state->Served;
                    std::lock_guard<std::mutex> guard(state->Lock);
                    if (state->OnServed)
                        state->OnServed();
                }
                CloseConnection(socket);
            }
        }
    }
    std::lock_guard<std::mutex> guard(state->Lock);
    --state->Active;
    state->Idle.notify_all();
}

} // namespace

TConnectionService::TConnectionService(THandlerFactory factory, QObject* infoMemo,
                                       std::function<void(const QString&)> addMemoLine,
                                       QObject* parent)
    : QTcpServer(parent), FState(std::make_shared<TState>()), FAddMemoLine(std::move(addMemoLine))
{
    FState->Factory = std::move(factory);
    FState->InfoMemo = infoMemo;
    FState->OnServed = [this] { emit RequestServed(); };
}

TConnectionService::~TConnectionService()
{
    close();
    std::lock_guard<std::mutex> guard(FState->Lock);
    FState->Stopping = true;
    FState->OnServed = nullptr; // a thread still busy must not reach the destroyed listener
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
        FState->Filter = TClientFilter(SysOption->AllowedClients);
        FState->TimeoutSeconds = qMax(0, SysOption->RequestTimeoutSeconds);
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
}

void TConnectionService::StopListening()
{
    close();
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

qint64 TConnectionService::RequestsServed() const
{
    return FState->Served;
}

int TConnectionService::ActiveConnections() const
{
    std::lock_guard<std::mutex> guard(FState->Lock);
    return FState->Active;
}

void TConnectionService::incomingConnection(qintptr socketDescriptor)
{
    {
        std::lock_guard<std::mutex> guard(FState->Lock);
        ++FState->Active;
    }
    try {
        std::thread(Serve, socketDescriptor, FState).detach();
    } catch (const std::system_error&) {
        // No thread to be had: this connection is refused, the listener goes on.
        QTcpSocket refused;
        if (refused.setSocketDescriptor(socketDescriptor))
            refused.abort();
        std::lock_guard<std::mutex> guard(FState->Lock);
        --FState->Active;
        FState->Idle.notify_all();
    }
}
