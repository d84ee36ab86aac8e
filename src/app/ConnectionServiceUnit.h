#pragma once

#include "FrameReaderUnit.h"
#include "MessageHandler.h"

#include <QElapsedTimer>
#include <QHash>
#include <QHostAddress>
#include <QList>
#include <QSocketNotifier>
#include <QStringList>
#include <QTcpServer>
#include <QTimer>
#include <functional>
#include <memory>

// The peers allowed to connect: IPv4 addresses ("192.168.1.20", four decimal parts) and ranges
// ("10.0.0.0/8"), comma-separated. An empty list lets every address in; an entry in any other
// form admits nobody.
class TClientFilter {
public:
    explicit TClientFilter(const QString& allowedClients = QString());
    bool Allows(const QHostAddress& peer) const;
    bool AllowsEveryone() const { return FAll; }
    // The entries that are not an address or a range, as written.
    const QStringList& MalformedEntries() const { return FMalformed; }

private:
    struct TRange {
        quint32 Address;
        quint32 Mask;
    };
    bool FAll = true;
    QList<TRange> FRanges;
    QStringList FMalformed;
};

// Log lines for connections refused by the client filter, so that a peer knocking again and
// again cannot grow the log: an address's first refusal is logged at once, later ones are
// counted and logged as one line per address and minute.
class TRefusalLog {
public:
    static constexpr qint64 WindowMs = 60000;

    // A refusal of the peer at time nowMs; the lines to log now.
    QStringList Refused(const QString& peer, qint64 nowMs);
    // The counts of windows that have ended by nowMs.
    QStringList Expire(qint64 nowMs);
    // Every count still open, when the listener stops.
    QStringList Flush();
    bool IsEmpty() const { return FWindows.isEmpty(); }

private:
    struct TWindow {
        qint64 Start = 0;
        int Count = 0; // refusals not yet logged
    };
    QHash<QString, TWindow> FWindows;
};

// The listener of the interface: one thread per accepted connection, one NUL-framed exchange
// per connection, used by the desktop program and the service alike. At most MaxConnections
// are served at once; others are closed at once. QTcpServer binds and listens; the accepting is
// done here, because QTcpServer keeps the first "try again" of its socket as its error and then
// spins on a later shortage of descriptors instead of reporting it.
class TConnectionService : public QTcpServer {
    Q_OBJECT
public:
    static constexpr int MaxFrameBytes = TFrameReader::MaxFrameBytes;
    // The stack of a connection thread: the handlers' deepest use (a request nested as deep as
    // the frame allows) with a wide margin for the vendor's encoder library.
    static constexpr int ConnectionStackBytes = 512 * 1024;
    // Refusals for a full house that follow each other within this time are one burst.
    static constexpr qint64 BurstQuietMs = 1000;
    // The listener counts as accepting again after this long without an accept error.
    static constexpr qint64 AcceptQuietMs = 5000;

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
    // Every accepted connection, from the accept loop below.
    void incomingConnection(qintptr socketDescriptor) override;

private:
    // One descriptor held back for the line that says the listener ran out of them, since the
    // daily log opens its file for each line.
    class TSpareDescriptor {
    public:
        TSpareDescriptor() { Reserve(); }
        ~TSpareDescriptor() { Release(); }
        TSpareDescriptor(const TSpareDescriptor&) = delete;
        TSpareDescriptor& operator=(const TSpareDescriptor&) = delete;
        void Reserve();
        void Release();

    private:
        int FDescriptor = -1;
    };

    // Accepts what is waiting, a bounded number at a time so the event loop stays responsive.
    void AcceptWaiting();
    void PauseAccepting(const QString& error);
    void ResumeAccepting();
    void CloseListener();
    void OnLogTimer();
    void FlushRefusals();
    void WriteBurstLine();

    std::shared_ptr<TState> FState;
    std::function<void(const QString&)> FAddMemoLine;
    TClientFilter FFilter;

    QElapsedTimer FClock;
    QTimer FLogTimer;
    TRefusalLog FRefusals;
    int FBurstRefused = 0; // refused for a full house in the current burst
    qint64 FBurstStart = 0;
    qint64 FBurstLast = 0;
    std::unique_ptr<QSocketNotifier> FAcceptNotifier;
    bool FAcceptPaused = false;      // accepting waits for the next retry
    bool FAcceptErrorLogged = false; // the shortage has its line in the log
    qint64 FLastAcceptError = 0;
    QTimer FResumeTimer;
    TSpareDescriptor FSpare;
};
