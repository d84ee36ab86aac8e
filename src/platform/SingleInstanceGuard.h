#pragma once

#include <QString>

// Only one instance runs per user. On Windows this is the named mutex "OnlyOnceRun"; elsewhere
// a per-user lock file named after it, held by an advisory lock that the operating system
// drops when the process dies, so a crashed instance never blocks the next start. The lock
// file lies in a folder only the user can write (XDG_RUNTIME_DIR, or a 0700 folder
// tarnelvexa-<uid> in TMPDIR or /tmp): a folder that others can write into, or a lock file
// that another user owns, makes Acquire answer CreateFailed rather than trust it.
class TSingleInstanceGuard {
public:
    enum TResult { Acquired, AlreadyRunning, CreateFailed };

    TSingleInstanceGuard();
    ~TSingleInstanceGuard();
    TSingleInstanceGuard(const TSingleInstanceGuard&) = delete;
    TSingleInstanceGuard& operator=(const TSingleInstanceGuard&) = delete;

    TResult Acquire(const QString& name = QStringLiteral("OnlyOnceRun"));
    void Release();

private:
#ifdef Q_OS_WIN
    void* FHandle = nullptr;
#else
    int FFd = -1;
#endif
};
