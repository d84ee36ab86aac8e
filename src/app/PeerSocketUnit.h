#pragma once

#include <QHostAddress>
#include <QString>

// One accepted PMS connection, straight over the socket. Unlike QTcpSocket it treats the end of
// the peer's stream as the end of the peer's request only: a PMS that shuts down its sending
// side after the 0x00 still receives the whole answer. Only a reset or a failed write means the
// peer has gone.
class TPeerSocket {
public:
    // Takes over an accepted descriptor; it is closed with this object.
    explicit TPeerSocket(qintptr descriptor);
    ~TPeerSocket();
    TPeerSocket(const TPeerSocket&) = delete;
    TPeerSocket& operator=(const TPeerSocket&) = delete;

    QHostAddress PeerAddress() const;

    // Waits at most timeoutMs for bytes, the end of the peer's stream or an error; false when
    // nothing happened in that time.
    bool WaitReadable(int timeoutMs);
    // What has arrived, at most size bytes: the count, 0 when the peer has ended its stream, -1
    // when nothing is there yet. Throws Exception when the connection was reset.
    qsizetype Read(char* data, qsizetype size);
    // The whole block, whatever the peer's sending side does; throws Exception when the peer
    // has gone or took nothing for timeoutMs.
    void Write(const char* data, qsizetype size, int timeoutMs);
    // Our answer is complete: the peer reads the end of the stream after it.
    void ShutdownSend();

private:
    // Waits for the events; the events that happened, 0 on a timeout.
    int Poll(short events, int timeoutMs);

    qintptr FDescriptor;
};

// The outcome of accepting one connection from a listening socket.
struct TAccepted {
    enum TStatus {
        Accepted,    // Descriptor is the new connection
        NoneWaiting, // nothing more to accept now
        PeerGone,    // that peer left before it was accepted; try the next
        Refused      // the system cannot accept now (no descriptor, no memory): Error says why
    };
    TStatus Status = NoneWaiting;
    qintptr Descriptor = -1;
    QString Error;
};

// Accepts one waiting connection from a non-blocking listening socket.
TAccepted AcceptConnection(qintptr listener);
