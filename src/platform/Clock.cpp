#include "Clock.h"

#include "Error.h"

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
