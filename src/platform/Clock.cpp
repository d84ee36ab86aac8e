#include "Clock.h"

#include "Error.h"

#ifndef Q_OS_WIN
#include <atomic>
#include <ctime>
#endif

namespace Clock {

namespace {

QDateTime FixedNow;

#ifndef Q_OS_WIN
// Qt has the C library read the system's time zone anew for every local time, one look at the
// zone file per log entry. The zone is read anew once a second instead: every DST rule is in
// what was read, and a zone the administrator changes shows within a second.
void RefreshTimeZone()
{
    static std::atomic<time_t> lastRead{-1};
    timespec now = {};
    clock_gettime(CLOCK_MONOTONIC, &now);
    time_t last = lastRead.load(std::memory_order_relaxed);
    if (now.tv_sec != last && lastRead.compare_exchange_strong(last, now.tv_sec))
        tzset();
}
#endif

} // namespace

QDateTime Now()
{
    if (FixedNow.isValid())
        return FixedNow;
#ifndef Q_OS_WIN
    timespec now = {};
    tm fields = {};
    RefreshTimeZone();
    if (clock_gettime(CLOCK_REALTIME, &now) == 0 && localtime_r(&now.tv_sec, &fields))
        return WallClock(
            QDate(fields.tm_year + 1900, fields.tm_mon + 1, fields.tm_mday),
            QTime(fields.tm_hour, fields.tm_min, fields.tm_sec, int(now.tv_nsec / 1000000)));
#endif
    const QDateTime local = QDateTime::currentDateTime();
    return WallClock(local.date(), local.time());
}

void SetFixedNow(const QDateTime& now)
{
    FixedNow = now;
}

QDateTime WallClock(const QDate& date, const QTime& time)
{
    return QDateTime(date, time, Qt::UTC);
}

QDateTime AddMinutes(const QDateTime& t, qint64 minutes)
{
    return t.addSecs(minutes * 60);
}

QString FormatDateTime(const QDateTime& t)
{
    const QDate date = t.date();
    const QTime time = t.time();
    if (!t.isValid() || date.year() < 1 || date.year() > 9999)
        return t.toString(QStringLiteral("yyyy-MM-dd hh:mm:ss"));
    // Digit by digit: Qt's formatter, which knows every calendar and locale, costs more than the
    // rest of a log entry.
    QString text(19, Qt::Uninitialized);
    QChar* out = text.data();
    const auto put = [&out](int value, int digits) {
        for (int i = digits - 1; i >= 0; --i, value /= 10)
            out[i] = QChar(char16_t(u'0' + value % 10));
        out += digits;
    };
    const auto separator = [&out](char16_t c) { *out++ = QChar(c); };
    put(date.year(), 4);
    separator(u'-');
    put(date.month(), 2);
    separator(u'-');
    put(date.day(), 2);
    separator(u' ');
    put(time.hour(), 2);
    separator(u':');
    put(time.minute(), 2);
    separator(u':');
    put(time.second(), 2);
    return text;
}

namespace {

// Reads a date-time text from left to right; a read that fails leaves the position alone.
// Date-times are read by hand, not with a regular expression: in the Windows (mingw) build the
// expression engine's per-thread stack crashes the process when a connection thread that used
// it ends.
class TScanner {
public:
    explicit TScanner(QStringView text) : FText(text) {}

    bool AtEnd() const { return FPos == FText.size(); }

    // At least `least` and at most `most` ASCII digits as a number, or -1.
    int Number(int least, int most)
    {
        int value = 0;
        int count = 0;
        while (count < most && FPos + count < FText.size() && IsDigit(FText[FPos + count]))
            value = value * 10 + (FText[FPos + count++].unicode() - u'0');
        if (count < least)
            return -1;
        FPos += count;
        return value;
    }

    // The milliseconds of a fraction's digits (at least one); -1 when there are none.
    int Fraction()
    {
        const qsizetype start = FPos;
        int msec = 0;
        for (; FPos < FText.size() && IsDigit(FText[FPos]); ++FPos)
            if (FPos - start < 3)
                msec = msec * 10 + (FText[FPos].unicode() - u'0');
        for (qsizetype digits = FPos - start; digits < 3; ++digits)
            msec *= 10;
        return FPos > start ? msec : -1;
    }

    bool Char(char16_t c)
    {
        if (FPos >= FText.size() || FText[FPos] != c)
            return false;
        ++FPos;
        return true;
    }

    // Blanks, tabs and line ends; how many there were.
    qsizetype Blanks()
    {
        const qsizetype start = FPos;
        while (FPos < FText.size() && (FText[FPos] == u' ' || FText[FPos] == u'\t' ||
                                       FText[FPos] == u'\r' || FText[FPos] == u'\n'))
            ++FPos;
        return FPos - start;
    }

private:
    static bool IsDigit(QChar c) { return c >= u'0' && c <= u'9'; }

    QStringView FText;
    qsizetype FPos = 0;
};

} // namespace

QDateTime ParseDateTime(const QString& text)
{
    // A PMS may leave out the leading zeros and put blanks around the date and the time.
    TScanner scan(text);
    scan.Blanks();
    const int year = scan.Number(4, 4);
    const int month = scan.Char(u'-') ? scan.Number(1, 2) : -1;
    const int day = scan.Char(u'-') ? scan.Number(1, 2) : -1;
    const bool apart = scan.Blanks() > 0;
    const int hour = scan.Number(1, 2);
    const int minute = scan.Char(u':') ? scan.Number(1, 2) : -1;
    const int second = scan.Char(u':') ? scan.Number(1, 2) : 0;
    scan.Blanks();
    if (year >= 0 && month >= 0 && day >= 0 && apart && hour >= 0 && minute >= 0 && second >= 0 &&
        scan.AtEnd()) {
        const QDate date(year, month, day);
        const QTime time(hour, minute, second);
        if (date.isValid() && time.isValid())
            return WallClock(date, time);
    }
    throw EConvertError(QStringLiteral("'%1' is not a valid date and time").arg(text));
}

QDateTime ParseStoredDateTime(const QString& text)
{
    const QString trimmed = text.trimmed();
    TScanner scan(trimmed);
    const int year = scan.Number(4, 4);
    const int month = scan.Char(u'-') ? scan.Number(2, 2) : -1;
    const int day = scan.Char(u'-') ? scan.Number(2, 2) : -1;
    const bool apart = scan.Char(u' ') || scan.Char(u'T');
    const int hour = scan.Number(2, 2);
    const int minute = scan.Char(u':') ? scan.Number(2, 2) : -1;
    int second = 0;
    int msec = 0;
    if (scan.Char(u':')) {
        second = scan.Number(2, 2);
        if (second >= 0 && scan.Char(u'.'))
            msec = scan.Fraction();
    }
    if (year < 0 || month < 0 || day < 0 || !apart || hour < 0 || minute < 0 || second < 0 ||
        msec < 0 || !scan.AtEnd())
        return {};
    const QDate date(year, month, day);
    const QTime time(hour, minute, second, msec);
    if (!date.isValid() || !time.isValid())
        return {};
    return WallClock(date, time);
}

} // namespace Clock
