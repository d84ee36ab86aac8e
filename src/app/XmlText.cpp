#include "XmlText.h"

#include "LogFileUnit.h"

QString XmlElement(const QString& name, const QString& text)
{
    // One text built in place: an answer's few elements are on every exchange's way.
    QString element;
    element.reserve(2 * name.size() + text.size() + 5);
    element += QLatin1Char('<');
    element += name;
    element += QLatin1Char('>');
    bool dropped = false;
    qsizetype plain = 0; // start of the characters not yet copied
    for (qsizetype i = 0; i < text.size(); ++i) {
        QLatin1String entity;
        switch (text[i].unicode()) {
        case 0:
            dropped = true;
            break;
        case '&':
            entity = QLatin1String("&amp;");
            break;
        case '<':
            entity = QLatin1String("&lt;");
            break;
        case '>':
            entity = QLatin1String("&gt;");
            break;
        case '"':
            entity = QLatin1String("&quot;");
            break;
        case '\'':
            entity = QLatin1String("&apos;");
            break;
        default:
            continue;
        }
        element += QStringView(text).sliced(plain, i - plain);
        element += entity;
        plain = i + 1;
    }
    element += QStringView(text).sliced(plain);
    element += QLatin1String("</");
    element += name;
    element += QLatin1Char('>');
    if (dropped)
        WriteLog(QStringLiteral("返回结果中<%1>的值含有0x00字符，已删除").arg(name));
    return element;
}
