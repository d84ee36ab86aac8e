#include "XmlText.h"

#include "LogFileUnit.h"

QString XmlElement(const QString& name, const QString& text)
{
    QString escaped;
    escaped.reserve(text.size());
    bool dropped = false;
    for (const QChar c : text) {
        switch (c.unicode()) {
        case 0:
            dropped = true;
            break;
        case '&':
            escaped += QLatin1String("&amp;");
            break;
        case '<':
            escaped += QLatin1String("&lt;");
            break;
        case '>':
            escaped += QLatin1String("&gt;");
            break;
        case '"':
            escaped += QLatin1String("&quot;");
            break;
        case '\'':
            escaped += QLatin1String("&apos;");
            break;
        default:
            escaped += c;
        }
    }
    if (dropped)
        WriteLog(QStringLiteral("返回结果中<%1>的值含有0x00字符，已删除").arg(name));
    return QLatin1Char('<') + name + QLatin1Char('>') + escaped + QStringLiteral("</") + name +
           QLatin1Char('>');
}
