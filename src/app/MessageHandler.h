#pragma once

#include <QByteArray>
#include <QString>
#include <functional>
#include <memory>

class QObject;

// The accepted PMS connection as a handler sees it.
class TConnection {
public:
    virtual ~TConnection() = default;
    // Writes the whole block; throws when the peer cannot take it.
    virtual void Write(const QByteArray& bytes) = 0;
};

// One handler serves exactly one connection: constructed with the main window's log pane
// (kept, never written to), HandleMessage once, destroyed. An exception out of HandleMessage
// ends the exchange quietly: no response, the connection is closed.
class TMessageHandler {
public:
    explicit TMessageHandler(QObject* infoMemo) : FInfoMemo(infoMemo) {}
    virtual ~TMessageHandler() = default;
    virtual void HandleMessage(TConnection& thread, const QString& requestText) = 0;

protected:
    // The response frame: the UTF-8 text and one 0x00 byte in a single write. A peer that has
    // gone is no error of ours, so write errors are swallowed.
    static void WriteResponseFrame(TConnection& thread, const QString& text)
    {
        try {
            thread.Write(text.toUtf8() + QByteArray(1, '\0'));
        } catch (...) {
        }
    }

    QObject* FInfoMemo;
};

using THandlerFactory = std::function<std::unique_ptr<TMessageHandler>(QObject* infoMemo)>;
