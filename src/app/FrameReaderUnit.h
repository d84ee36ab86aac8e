#pragma once

#include <QByteArray>

// The request frame of a PMS connection: the bytes before the first 0x00, at most MaxFrameBytes
// of them. Bytes are fed in chunks as the socket delivers them. The reader holds at most the
// frame limit whatever the peer sends, and takes nothing after the first 0x00.
class TFrameReader {
public:
    static constexpr int MaxFrameBytes = 16384;

    enum TState {
        NeedMore, // no 0x00 yet, still within the limit
        Complete, // the 0x00 arrived; Frame() holds the bytes before it
        Overflow  // more than MaxFrameBytes arrived before any 0x00
    };

    // Consumes bytes up to and including the first 0x00, or up to the byte that overflows the
    // limit; returns how many it consumed. Nothing is consumed once the state is final.
    qsizetype Feed(const char* data, qsizetype size);
    // The most bytes the next Feed can consume: enough to reach the overflow, never more.
    qsizetype Room() const;

    TState State() const { return FState; }
    const QByteArray& Frame() const { return FFrame; }

private:
    QByteArray FFrame;
    TState FState = NeedMore;
};
