#include "LogFileUnit.h"

#include "Clock.h"
#include "GbkText.h"
#include "Globals.h"

#include <QFile>
#include <QMutex>

#ifdef Q_OS_WIN
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

TLogFile::TLogFile(QString fileName)
    : FileName(std::move(fileName)), FEncodedName(QFile::encodeName(FileName))
{
}

QString TLogFile::DailyFileName(const QString& folder)
{
    return folder + Clock::Now().toString(QStringLiteral("yyyyMMdd")) + QStringLiteral(".LOG");
}

void TLogFile::AddLine(const QString& text)
{
    const QByteArray gbk = ToGbk(text);
    static QMutex lock;
    QMutexLocker locker(&lock);
    // Stamped inside the lock, so the entries' times never go back in the file.
    const QByteArray entry = Clock::FormatDateTime(Clock::Now()).toLatin1() + ' ' + gbk + "\r\n";
#ifdef Q_OS_WIN
    // Other programs may read the log while an entry is written, never write to it. One open
    // and one look at the opened file: a log the site marked read-only takes no entry, also
    // where the system would let an administrator open it all the same.
    HANDLE file =
        CreateFileW(reinterpret_cast<LPCWSTR>(FileName.utf16()), FILE_APPEND_DATA, FILE_SHARE_READ,
                    nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return;
    BY_HANDLE_FILE_INFORMATION info = {};
    DWORD written = 0;
    if (GetFileInformationByHandle(file, &info) &&
        !(info.dwFileAttributes & FILE_ATTRIBUTE_READONLY))
        WriteFile(file, entry.constData(), DWORD(entry.size()), &written, nullptr);
    CloseHandle(file);
#else
    // One open, one look at the opened file and one write per entry. A file the site marked
    // read-only takes no entry, even for root, who may open it all the same.
    struct TDescriptor {
        ~TDescriptor()
        {
            if (Fd >= 0)
                ::close(Fd);
        }
        const int Fd;
    } file{::open(FEncodedName.constData(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666)};
    struct stat info = {};
    if (file.Fd < 0 || ::fstat(file.Fd, &info) != 0 || !(info.st_mode & S_IWUSR))
        return;
    [[maybe_unused]] const ssize_t written =
        ::write(file.Fd, entry.constData(), size_t(entry.size()));
#endif
}

void WriteLog(const QString& text)
{
    if (LogFile)
        LogFile->AddLine(text);
}
