#include "XmlText.h"

#include "LogFileUnit.h"

QString XmlElement(const QString& name, const QString& text)
{
    QString escaped;
    escaped.reserve(text.size());
    bool dropped = false;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        switch (c.unicode()) {
        case 0:
            dropped = true;
            continue;
        case '&':
            escaped += QLatin1String("&amp;");
            continue;
        case '<':
            escaped += QLatin1String("&lt;");
            continue;
        case '>':
            escaped += QLatin1String("&gt;");
            continue;
        case '"':
            escaped += QLatin1String("&quot;");
            continue;
        case '\'':
            escaped += QLatin1String("&apos;");
            continue;
        case '\r':
            escaped += QLatin1String("&#13;");
            continue;
        default:
            break;
        }
        if (c.isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
            escaped += c;
            escaped += text[++i];
        } else if ((c.unicode() < 0x20 && c != QLatin1Char('\t') && c != QLatin1Char('\n')) ||
                   c.isSurrogate() || c.unicode() >= 0xFFFE) {
            escaped += QLatin1Char('?');
        } else {
            escaped += c;
        }
    }
    if (dropped)
        WriteLog(QStringLiteral("返回结果中<%1>的值含有0x00字符，已删除").arg(name));
    return QLatin1Char('<') + name + QLatin1Char('>') + escaped + QStringLiteral("</") + name +
           QLatin1Char('>');
}
