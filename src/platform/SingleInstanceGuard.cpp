#include "SingleInstanceGuard.h"

#ifdef Q_OS_WIN
#include <windows.h>
#else
#include <QDir>
#include <QFile>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

TSingleInstanceGuard::TSingleInstanceGuard() = default;

TSingleInstanceGuard::~TSingleInstanceGuard()
{
    Release();
}

#ifdef Q_OS_WIN

TSingleInstanceGuard::TResult TSingleInstanceGuard::Acquire(const QString& name)
{
    HANDLE handle = CreateMutexW(nullptr, FALSE, reinterpret_cast<LPCWSTR>(name.utf16()));
    if (!handle)
        return CreateFailed;
    if (GetLastError() == ERROR_ALREADY_EXISTS) {
        CloseHandle(handle);
        return AlreadyRunning;
    }
    FHandle = handle;
    return Acquired;
}

void TSingleInstanceGuard::Release()
{
    if (FHandle) {
        CloseHandle(static_cast<HANDLE>(FHandle));
        FHandle = nullptr;
    }
}

#else

namespace {

// A folder nobody else can write into: this user's own, not writable by group or others, and
// no symbolic link, so no other local user can put or hold the lock file there first.
bool IsPrivateFolder(const QByteArray& path)
{
    struct stat info = {};
    return ::lstat(path.constData(), &info) == 0 && S_ISDIR(info.st_mode) &&
           info.st_uid == ::getuid() && (info.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

// The session's runtime folder when there is one; otherwise a folder of the user's own in the
// temporary folder (TMPDIR or /tmp), created on first use. Empty when neither is safe.
QByteArray LockFolder()
{
    const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
    struct stat info = {};
    if (!runtime.isEmpty() && ::stat(runtime.constData(), &info) == 0)
        return IsPrivateFolder(runtime) ? runtime : QByteArray();
    const QByteArray own = QFile::encodeName(QDir::tempPath()) + "/tarnelvexa-" +
                           QByteArray::number(static_cast<qulonglong>(::getuid()));
    ::mkdir(own.constData(), 0700);
    return IsPrivateFolder(own) ? own : QByteArray();
}

} // namespace

TSingleInstanceGuard::TResult TSingleInstanceGuard::Acquire(const QString& name)
{
    const QByteArray folder = LockFolder();
    if (folder.isEmpty())
        return CreateFailed;
    const QByteArray path = folder + '/' + QFile::encodeName(name) + '-' +
                            QByteArray::number(static_cast<qulonglong>(::getuid())) + ".lock";
    const int fd = ::open(path.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return CreateFailed;
    // A lock file that another user owns is not ours to trust, whatever its lock says.
    struct stat info = {};
    if (::fstat(fd, &info) != 0 || info.st_uid != ::getuid()) {
        ::close(fd);
        return CreateFailed;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        return AlreadyRunning;
    }
    FFd = fd;
    return Acquired;
}

void TSingleInstanceGuard::Release()
{
    if (FFd >= 0) {
        ::close(FFd);
        FFd = -1;
    }
}

#endif
