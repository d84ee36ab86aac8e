#pragma once

#include <QDateTime>
#include <QString>

// Date-times are local wall-clock values without time zone or daylight-saving shifts: they are
// held as QDateTime in UTC spec so that adding minutes is exact wall-clock arithmetic.
// "No time held" is the null QDateTime.
namespace Clock {

QDateTime Now();
// Tests pin the clock; a null value returns to the real clock.
void SetFixedNow(const QDateTime& now);

QDateTime WallClock(const QDate& date, const QTime& time);
QDateTime AddMinutes(const QDateTime& t, qint64 minutes);

// "yyyy-MM-dd hh:mm:ss", whatever the system's regional settings say.
QString FormatDateTime(const QDateTime& t);
// Year, month and day separated by "-", blanks, then hours, minutes and optional seconds
// separated by ":"; each part one or two digits but the four-digit year ("2008-5-1 9:05" as
// well as "2008-05-01 09:05:00"), blanks around allowed. Throws EConvertError for anything
// else, an impossible date or time included.
QDateTime ParseDateTime(const QString& text);
// A date-time as the record store and other tools keep it: "yyyy-MM-dd hh:mm", optionally
// with seconds and fractions of a second, a blank or a 'T' between date and time; a null value
// when the text is no date-time.
QDateTime ParseStoredDateTime(const QString& text);

} // namespace Clock
