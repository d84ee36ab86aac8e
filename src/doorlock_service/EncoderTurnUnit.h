#pragma once

#include <QList>
#include <QMutex>
#include <QWaitCondition>

// The one turn on the encoder and the record store in door-lock mode. A PMS exchange takes it
// once its request has been read and keeps it to the end; the test window takes it for each
// button press. Turns are given in the order they were asked for (a ticket lock): PMS requests
// queued behind a slow encoder are served in the order they arrived, and nobody overtakes one
// that waits. Not recursive. lock() and unlock() make it usable with std::lock_guard.
class TEncoderTurn {
public:
    void lock();
    void unlock();
    // How many wait for the turn at this moment, the holder not counted.
    int Waiting() const;

private:
    // One who waits, woken alone when its ticket comes up: waking them all would cost every
    // other waiter a needless switch on each turn.
    struct TWaiter {
        quint64 Ticket;
        QWaitCondition* Served;
    };

    mutable QMutex FLock;
    QList<TWaiter> FWaiters; // in ticket order
    quint64 FNextTicket = 0;
    quint64 FNowServing = 0;
};

// The turn shared by the door-lock request service and the windows that use the encoder.
extern TEncoderTurn EncoderTurn;
