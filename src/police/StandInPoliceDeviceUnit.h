#pragma once

#include "BasePoliceUnit.h"

#include <QThreadStorage>

// A stand-in for a police ID reader, until a site adds the class for its real one: the
// current guest record is the [Guest] section of PoliceGuest.ini beside the executable (GBK,
// like every file of the program, or UTF-8 after a byte-order mark), read anew and once on
// every request so that an ID-reader program can drop a new record while the interface runs.
// A reader replaces the file whole (a temporary file renamed over it); a file rewritten in
// place can be caught half-written. No file or no section: no record.
class TStandInPoliceDevice : public TBasePolice {
public:
    explicit TStandInPoliceDevice(QString fileName);

    void ShowOptions() override;
    // The record stays valid for the calling thread until its next call.
    const TGuest* GetGuest() override;

    const QString FileName;

private:
    // One record per thread, freed by Qt once the thread has ended. Not a thread_local object:
    // mingw-w64 frees such objects' storage before their destructors run when a thread ends,
    // and every PMS connection has a thread of its own.
    QThreadStorage<TGuest> FGuests;
};
