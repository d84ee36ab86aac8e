#include "Clock.h"

#include "Error.h"

#include <QRegularExpression>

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

QDateTime ParseDateTime(const QString& text)
{
    static const QRegularExpression form(
        QStringLiteral("^(\\d{4})-(\\d{2})-(\\d{2}) (\\d{2}):(\\d{2})(?::(\\d{2}))?$"));
    const QRegularExpressionMatch m = form.match(text);
    if (m.hasMatch()) {
        const QDate date(m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt());
        const QTime time(m.captured(4).toInt(), m.captured(5).toInt(),
                         m.captured(6).isEmpty() ? 0 : m.captured(6).toInt());
        if (date.isValid() && time.isValid())
            return WallClock(date, time);
    }
    throw EConvertError(QStringLiteral("'%1' is not a valid date and time").arg(text));
}

QDateTime ParseStoredDateTime(const QString& text)
{
    static const QRegularExpression form(QStringLiteral(
        "^(\\d{4})-(\\d{2})-(\\d{2})[ T](\\d{2}):(\\d{2})(?::(\\d{2})(?:\\.(\\d{1,3})\\d*)?)?$"));
    const QRegularExpressionMatch m = form.match(text.trimmed());
    if (!m.hasMatch())
        return {};
    const QDate date(m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt());
    const QTime time(m.captured(4).toInt(), m.captured(5).toInt(),
                     m.captured(6).isEmpty() ? 0 : m.captured(6).toInt(),
                     m.captured(7).leftJustified(3, QLatin1Char('0')).toInt());
    if (!date.isValid() || !time.isValid())
        return {};
    return WallClock(date, time);
}

} // namespace Clock
