#include "SingleInstanceGuard.h"

#ifdef Q_OS_WIN
#include <windows.h>
#else
#include <QDir>
#include <QFile>
#include <fcntl.h>
#include <sys/file.h>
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

TSingleInstanceGuard::TResult TSingleInstanceGuard::Acquire(const QString& name)
{
    QString folder = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (folder.isEmpty() || !QDir(folder).exists())
        folder = QDir::tempPath();
    const QString path =
        folder + QStringLiteral("/%1-%2.lock").arg(name).arg(static_cast<qulonglong>(getuid()));
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0)
        return CreateFailed;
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
