/*
 * Wraps an accepted socket descriptor, switched to non-blocking mode, and builds timed operations
 * on poll: Poll retries after interruptions until its deadline, Read returns -1 when nothing is
 * waiting, and Write loops over partial sends, waiting for room between them. The object owns the
 * descriptor and closes it when destroyed. AcceptConnection takes one pending connection off a
 * listening descriptor and sorts failures into none waiting, peer gone, or refused with the
 * system's text. The platform differences are kept in the helpers of the anonymous namespace.
 */
#include "PeerSocketUnit.h"

#include "Error.h"

#include <QDeadlineTimer>

#ifdef Q_OS_WIN
#if !defined(_WIN32_WINNT) || _WIN32_WINNT < 0x0600
#undef _WIN32_WINNT
// WSAPoll is declared only for this Windows version or later, so a lower or unset value is raised.
#define _WIN32_WINNT 0x0600 // WSAPoll
#endif
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace {

#ifdef Q_OS_WIN
using TSocket = SOCKET;
using TPollFd = WSAPOLLFD;

int LastError()
{
    return WSAGetLastError();
}

bool WouldBlock(int error)
{
    return error == WSAEWOULDBLOCK;
}

bool Interrupted(int error)
{
    return error == WSAEINTR;
}

int PollSockets(TPollFd* fds, int timeoutMs)
{
    return WSAPoll(fds, 1, timeoutMs);
}

// The system's own words for the error (Winsock's codes are system error codes).
QString ErrorText(int error)
{
    return qt_error_string(error);
}

// Winsock raises no SIGPIPE, so send needs no flag here.
constexpr int NoSignal = 0;
#else
using TSocket = int;
using TPollFd = pollfd;

int LastError()
{
    return errno;
}

bool WouldBlock(int error)
{
    return error == EAGAIN || error == EWOULDBLOCK;
}

bool Interrupted(int error)
{
    return error == EINTR;
}

int PollSockets(TPollFd* fds, int timeoutMs)
{
    return ::poll(fds, 1, timeoutMs);
}

QString ErrorText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// A peer that has gone must end the exchange with an error, not end the process with SIGPIPE.
#ifdef MSG_NOSIGNAL
constexpr int NoSignal = MSG_NOSIGNAL;
#else
constexpr int NoSignal = 0;
#endif
#endif

TSocket Socket(qintptr descriptor)
{
    return TSocket(descriptor);
}

} // namespace

TPeerSocket::TPeerSocket(qintptr descriptor) : FDescriptor(descriptor)
{
    // Every wait below has its own time limit, so the socket itself never blocks.
#ifdef Q_OS_WIN
    // An accepted socket inherits the listener's event selection, which forbids non-blocking
    // mode changes until it is cleared.
    WSAEventSelect(Socket(FDescriptor), nullptr, 0);
    u_long nonBlocking = 1;
    ioctlsocket(Socket(FDescriptor), FIONBIO, &nonBlocking);
#else
    // The flag is set only when missing; if F_GETFL fails, the socket is left as it is.
    const int flags = ::fcntl(Socket(FDescriptor), F_GETFL);
    if (flags != -1 && !(flags & O_NONBLOCK))
        ::fcntl(Socket(FDescriptor), F_SETFL, flags | O_NONBLOCK);
#endif
}

TPeerSocket::~TPeerSocket()
{
#ifdef Q_OS_WIN
    ::closesocket(Socket(FDescriptor));
#else
    ::close(Socket(FDescriptor));
#endif
}

QHostAddress TPeerSocket::PeerAddress() const
{
    sockaddr_storage address = {};
    socklen_t length = sizeof(address);
    // Failure, for example a peer already disconnected, yields a null QHostAddress.
    if (::getpeername(Socket(FDescriptor), reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return QHostAddress();
    return QHostAddress(reinterpret_cast<const sockaddr*>(&address));
}

int TPeerSocket::Poll(short events, int timeoutMs)
{
    // A negative timeout is clamped to 0, making it a single check; QDeadlineTimer would otherwise
    // read it as no limit.
    const QDeadlineTimer deadline(qMax(0, timeoutMs));
    for (;;) {
        TPollFd entry = {};
        entry.fd = Socket(FDescriptor);
        entry.events = events;
        // The remaining time is recomputed on each pass, so a retry after an interruption waits
        // only what is left of the deadline.
        const int ready = PollSockets(&entry, int(deadline.remainingTime()));
        // revents may hold POLLERR or POLLHUP instead of the requested event; WaitReadable counts
        // any of them as ready, so the next Read reports the error or the end.
        if (ready > 0)
            return entry.revents;
        if (ready == 0)
            return 0;
        if (!Interrupted(LastError()))
            throw Exception(ErrorText(LastError()));
    }
}

bool TPeerSocket::WaitReadable(int timeoutMs)
{
    return Poll(POLLIN, timeoutMs) != 0;
}

qsizetype TPeerSocket::Read(char* data, qsizetype size)
{
    for (;;) {
        // recv takes an int length, so one call reads at most 2^30 bytes.
        const auto received =
            ::recv(Socket(FDescriptor), data, int(qMin<qsizetype>(size, 1 << 30)), 0);
        // Zero means the peer closed its side; -1 below means only that nothing is waiting yet.
        if (received >= 0)
            return received;
        const int error = LastError();
        if (WouldBlock(error))
            return -1;
        if (!Interrupted(error))
            throw Exception(ErrorText(error));
    }
}

void TPeerSocket::Write(const char* data, qsizetype size, int timeoutMs)
{
    // Unlike Poll, a negative timeout is not clamped here and means no limit; poll then receives
    // -1 and waits indefinitely.
    const QDeadlineTimer deadline(timeoutMs);
    while (size > 0) {
        const auto sent =
            ::send(Socket(FDescriptor), data, int(qMin<qsizetype>(size, 1 << 30)), NoSignal);
        if (sent > 0) {
            data += sent;
            size -= sent;
            continue;
        }
        const int error = LastError();
        // A zero-byte send falls through to the wait, like a full window.
        if (sent < 0 && Interrupted(error))
            continue;
        if (sent < 0 && !WouldBlock(error))
            throw Exception(ErrorText(error));
        // The peer's window is full: wait until it takes more, an error shows, or time is up.
        if (deadline.hasExpired() || Poll(POLLOUT, int(deadline.remainingTime())) == 0)
            throw Exception(QStringLiteral("the peer takes no more data"));
    }
}

// Ends only the sending direction: the peer reads end of stream while this side can still receive.
void TPeerSocket::ShutdownSend()
{
#ifdef Q_OS_WIN
    ::shutdown(Socket(FDescriptor), SD_SEND);
#else
    ::shutdown(Socket(FDescriptor), SHUT_WR);
#endif
}

TAccepted AcceptConnection(qintptr listener)
{
    TAccepted result;
    for (;;) {
#ifdef Q_OS_WIN
        const SOCKET accepted = ::accept(Socket(listener), nullptr, nullptr);
        if (accepted != INVALID_SOCKET) {
            result.Status = TAccepted::Accepted;
            result.Descriptor = qintptr(accepted);
            return result;
        }
        const int error = LastError();
        const bool peerGone = error == WSAECONNRESET;
#else
        // accept4 sets close-on-exec and non-blocking in the same call, so the constructor finds
        // O_NONBLOCK already set.
        const int accepted =
            ::accept4(Socket(listener), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (accepted >= 0) {
            result.Status = TAccepted::Accepted;
            result.Descriptor = accepted;
            return result;
        }
        const int error = LastError();
        // These errors mean the connection went away before it was taken; they are reported as
        // PeerGone, apart from errors of the listener itself.
        const bool peerGone = error == ECONNABORTED || error == EPROTO || error == EPERM;
#endif
        if (Interrupted(error))
            continue;
        if (WouldBlock(error)) {
            result.Status = TAccepted::NoneWaiting;
        } else if (peerGone) {
            result.Status = TAccepted::PeerGone;
        } else {
            result.Status = TAccepted::Refused;
            result.Error = ErrorText(error);
        }
        return result;
    }
}
