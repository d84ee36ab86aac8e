#pragma once

#include <QByteArray>
#include <QString>

// The daily log beside the executable: one time-stamped entry per call, GBK, CR LF.
class TLogFile {
public:
    explicit TLogFile(QString fileName);

    // Appends "yyyy-mm-dd hh:nn:ss " + text + CR LF. Input or output failures drop the entry
    // silently. Calls are serialised inside the process, so no entry is lost to our own threads.
    void AddLine(const QString& text);

    // exe folder + start-up date as yyyymmdd + ".LOG"
    static QString DailyFileName(const QString& folder);

    const QString FileName;

private:
    const QByteArray FEncodedName; // FileName as the file system spells it
};

// AddLine on the process-wide LogFile, when there is one.
void WriteLog(const QString& text);
