#include "LogFileUnit.h"

#include "Clock.h"
#include "GbkText.h"
#include "Globals.h"
#include "IniFile.h"

#include <QFile>
#include <QMutex>

#ifdef Q_OS_WIN
#include <windows.h>
#endif

TLogFile::TLogFile(QString fileName) : FileName(std::move(fileName)) {}

QString TLogFile::DailyFileName(const QString& folder)
{
    return folder + Clock::Now().toString(QStringLiteral("yyyyMMdd")) + QStringLiteral(".LOG");
}

void TLogFile::AddLine(const QString& text)
{
    static QMutex lock;
    QMutexLocker locker(&lock);
    const QByteArray entry =
        ToGbk(Clock::Now().toString(QStringLiteral("yyyy-MM-dd hh:mm:ss ")) + text) + "\r\n";
    // A read-only log stays as it is, also for an administrator whose rights would override it.
    if (QFile::exists(FileName) && IsReadOnly(FileName))
        return;
#ifdef Q_OS_WIN
    // Other programs may read the log while an entry is written, never write to it.
    HANDLE file =
        CreateFileW(reinterpret_cast<LPCWSTR>(FileName.utf16()), FILE_APPEND_DATA, FILE_SHARE_READ,
                    nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return;
    DWORD written = 0;
    WriteFile(file, entry.constData(), DWORD(entry.size()), &written, nullptr);
    CloseHandle(file);
#else
    QFile file(FileName);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append))
        return;
    file.write(entry);
#endif
}

void WriteLog(const QString& text)
{
    if (LogFile)
        LogFile->AddLine(text);
}
