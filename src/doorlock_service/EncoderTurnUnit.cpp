/*
 * Hands out tickets under FLock. lock() waits on its own condition until FNowServing reaches its
 * ticket; unlock() advances FNowServing and wakes only that waiter.
 */
#include "EncoderTurnUnit.h"

TEncoderTurn EncoderTurn;

void TEncoderTurn::lock()
{
    QMutexLocker locker(&FLock);
    const quint64 ticket = FNextTicket++;
    if (ticket == FNowServing)
        return;
    QWaitCondition served;
    FWaiters.append({ticket, &served});
    while (ticket != FNowServing)
        served.wait(&FLock);
    FWaiters.removeFirst(); // the first in line was this one
}

void TEncoderTurn::unlock()
{
    QMutexLocker locker(&FLock);
    ++FNowServing;
    if (!FWaiters.isEmpty() && FWaiters.first().Ticket == FNowServing)
        FWaiters.first().Served->wakeOne();
}

int TEncoderTurn::Waiting() const
{
    QMutexLocker locker(&FLock);
    // Minus one for the holder: with next 5 and serving 2, tickets 3 and 4 wait.
    return FNextTicket > FNowServing ? int(FNextTicket - FNowServing - 1) : 0;
}
