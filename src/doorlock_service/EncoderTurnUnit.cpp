#include "EncoderTurnUnit.h"

TEncoderTurn EncoderTurn;

void TEncoderTurn::lock()
{
    QMutexLocker locker(&FLock);
    const quint64 ticket = FNextTicket++;
    while (ticket != FNowServing)
        FServed.wait(&FLock);
}

void TEncoderTurn::unlock()
{
    QMutexLocker locker(&FLock);
    ++FNowServing;
    FServed.wakeAll();
}

int TEncoderTurn::Waiting() const
{
    QMutexLocker locker(&FLock);
    return FNextTicket > FNowServing ? int(FNextTicket - FNowServing - 1) : 0;
}
