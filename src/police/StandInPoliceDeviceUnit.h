#pragma once

#include "BasePoliceUnit.h"

#include <QtGlobal>

#include <map>
#include <mutex>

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
    // A record per thread that has asked, so that two requests never share one. A thread that
    // ended leaves its record to the next thread given the same id: the system hands the ids of
    // ended threads out again, so there are never many more records than threads served at
    // once. Held here, not in per-thread storage: that leaks the records of threads still
    // running when the device goes first, and mingw-w64 frees thread_local objects before their
    // destructors run.
    std::mutex FLock;
    std::map<Qt::HANDLE, TGuest> FGuests;
};
