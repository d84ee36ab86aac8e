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
QDateTime AddMinutes(const QDateTime& t, int minutes);

// "yyyy-MM-dd hh:mm:ss", whatever the system's regional settings say.
QString FormatDateTime(const QDateTime& t);
// "yyyy-MM-dd" + one blank + "hh:mm" or "hh:mm:ss"; throws EConvertError otherwise.
QDateTime ParseDateTime(const QString& text);
// A date-time as the record store and other tools keep it: "yyyy-MM-dd hh:mm", optionally
// with seconds and fractions of a second, a blank or a 'T' between date and time; a null value
// when the text is no date-time.
QDateTime ParseStoredDateTime(const QString& text);

} // namespace Clock
