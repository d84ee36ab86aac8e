#include "Clock.h"

#include "Error.h"

#include <algorithm>

namespace Clock {

namespace {
QDateTime FixedNow;
}

QDateTime Now()
{
    if (FixedNow.isValid())
        return FixedNow;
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

QDateTime AddMinutes(const QDateTime& t, int minutes)
{
    return t.addSecs(qint64(minutes) * 60);
}

QString FormatDateTime(const QDateTime& t)
{
    return t.toString(QStringLiteral("yyyy-MM-dd hh:mm:ss"));
}

namespace {

// The number written by `count` ASCII digits at `pos`, or -1. Date-times are read by hand, not
// with a regular expression: in the Windows (mingw) build the expression engine's per-thread
// stack crashes the process when a connection thread that used it ends.
int Digits(QStringView text, qsizetype pos, int count)
{
    if (pos < 0 || pos + count > text.size())
        return -1;
    int value = 0;
    for (qsizetype i = pos; i < pos + count; ++i) {
        const char16_t c = text[i].unicode();
        if (c < u'0' || c > u'9')
            return -1;
        value = value * 10 + (c - u'0');
    }
    return value;
}

bool AllDigits(QStringView text)
{
    return !text.isEmpty() &&
           std::all_of(text.begin(), text.end(), [](QChar c) { return c >= u'0' && c <= u'9'; });
}

// "yyyy-MM-dd" then `separator` then "hh:mm"; the parts' positions are fixed.
bool DateAndMinutes(QStringView text, QChar separator, QDate& date, int& hour, int& minute)
{
    if (text.size() < 16 || text[4] != u'-' || text[7] != u'-' || text[10] != separator ||
        text[13] != u':')
        return false;
    const int year = Digits(text, 0, 4);
    const int month = Digits(text, 5, 2);
    const int day = Digits(text, 8, 2);
    hour = Digits(text, 11, 2);
    minute = Digits(text, 14, 2);
    if (year < 0 || month < 0 || day < 0 || hour < 0 || minute < 0)
        return false;
    date = QDate(year, month, day);
    return true;
}

} // namespace

QDateTime ParseDateTime(const QString& text)
{
    // "yyyy-MM-dd hh:mm" or "yyyy-MM-dd hh:mm:ss"
    QDate date;
    int hour = 0;
    int minute = 0;
    int second = 0;
    bool ok = (text.size() == 16 || (text.size() == 19 && text[16] == u':')) &&
              DateAndMinutes(text, u' ', date, hour, minute);
    if (ok && text.size() == 19) {
        second = Digits(text, 17, 2);
        ok = second >= 0;
    }
    const QTime time(hour, minute, second);
    if (ok && date.isValid() && time.isValid())
        return WallClock(date, time);
    throw EConvertError(QStringLiteral("'%1' is not a valid date and time").arg(text));
}

QDateTime ParseStoredDateTime(const QString& text)
{
    // "yyyy-MM-dd hh:mm:ss" or with a 'T', optionally with a fraction of the second.
    const QString trimmed = text.trimmed();
    const QStringView t(trimmed);
    QDate date;
    int hour = 0;
    int minute = 0;
    if (!(DateAndMinutes(t, u' ', date, hour, minute) ||
          DateAndMinutes(t, u'T', date, hour, minute)) ||
        t.size() < 19 || t[16] != u':')
        return {};
    const int second = Digits(t, 17, 2);
    int msec = 0;
    if (second < 0)
        return {};
    if (t.size() > 19) {
        const QStringView fraction = t.mid(20);
        if (t[19] != u'.' || !AllDigits(fraction))
            return {};
        msec = Digits(fraction, 0, int(qMin<qsizetype>(fraction.size(), 3)));
        for (qsizetype i = fraction.size(); i < 3; ++i)
            msec *= 10;
    }
    const QTime time(hour, minute, second, msec);
    if (!date.isValid() || !time.isValid())
        return {};
    return WallClock(date, time);
}

} // namespace Clock
