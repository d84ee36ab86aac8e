#pragma once

#include "MessageHandler.h"

#include <QHostAddress>
#include <QList>
#include <QPair>
#include <QTcpServer>
#include <functional>
#include <memory>

// The peers allowed to connect: IPv4 addresses and CIDR ranges, comma-separated. An empty list
// lets every address in.
class TClientFilter {
public:
    explicit TClientFilter(const QString& allowedClients = QString());
    bool Allows(const QHostAddress& peer) const;

private:
    bool FAll = true;
    QList<QPair<QHostAddress, int>> FRanges;
};

// The listener of the interface: one thread per accepted connection, one NUL-framed exchange
// per connection, used by the desktop program and the service alike.
class TConnectionService : public QTcpServer {
    Q_OBJECT
public:
    static constexpr int MaxFrameBytes = 16384;

    TConnectionService(THandlerFactory factory, QObject* infoMemo,
                       std::function<void(const QString&)> addMemoLine, QObject* parent = nullptr);
    ~TConnectionService() override;

    // Port and start line of the current InterfaceMode; throws Exception with the bind error.
    void StartListening();
    // Stops accepting, closes open connections and waits for their threads, at most 5000 ms;
    // throws Exception("Terminate Thread Timeout") when some are still running.
    void StopListening();

    int ActiveConnections() const;
    // Requests read and handed to the mode's handler since the listener was created.
    qint64 RequestsServed() const;

    // The request text of a frame: strict UTF-8, the empty text for any malformed sequence.
    static QString DecodeRequest(const QByteArray& frame);

    struct TState;

signals:
    // Emitted from the connection's thread after its handler has run.
    void RequestServed();

protected:
    void incomingConnection(qintptr socketDescriptor) override;

private:
    std::shared_ptr<TState> FState;
    std::function<void(const QString&)> FAddMemoLine;
};
