#include "LogFileUnit.h"

#include "Clock.h"
#include "GbkText.h"
#include "Globals.h"
#include "IniFile.h"

#include <QFile>
#include <QMutex>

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
    QFile file(FileName);
    if ((file.exists() && IsReadOnly(FileName)) || !file.open(QIODevice::WriteOnly | QIODevice::Append))
        return;
    file.write(entry);
}

void WriteLog(const QString& text)
{
    if (LogFile)
        LogFile->AddLine(text);
}
