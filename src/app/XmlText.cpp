#include "XmlText.h"

#include "LogFileUnit.h"

// Builds one answer element in a single pass, copying runs of characters that need no change as
// slices and putting a reference, '?' or nothing in place of the others; a NUL only sets a flag,
// so one log line follows however many NULs were removed.
QString XmlElement(const QString& name, const QString& text)
{
    // One text built in place: an answer's few elements are on every exchange's way.
    QString element;
    // The 5 is the tag characters: for name "Room" and text "101" this reserves 16, exactly the
    // length of "<Room>101</Room>".
    element.reserve(2 * name.size() + text.size() + 5);
    element += QLatin1Char('<');
    element += name;
    element += QLatin1Char('>');
    bool dropped = false;
    qsizetype plain = 0; // start of the characters not yet copied
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        QLatin1String replacement;
        switch (c.unicode()) {
        case 0:
            // The replacement stays empty, so the slice before the NUL is copied and the NUL
            // itself is not.
            dropped = true;
            break;
        case '&':
            replacement = QLatin1String("&amp;");
            break;
        case '<':
            replacement = QLatin1String("&lt;");
            break;
        case '>':
            replacement = QLatin1String("&gt;");
            break;
        case '"':
            replacement = QLatin1String("&quot;");
            break;
        case '\'':
            replacement = QLatin1String("&apos;");
            break;
        case '\r':
            replacement = QLatin1String("&#13;");
            break;
        case '\t':
        case '\n':
            continue;
        default:
            if (c.isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
                ++i;
                continue;
            }
            if (c.unicode() >= 0x20 && !c.isSurrogate() && c.unicode() < 0xFFFE)
                continue;
            // A character XML cannot carry at all.
            replacement = QLatin1String("?");
        }
        // Example "a&b": at i=1, "a" and "&amp;" are appended and plain becomes 2; the tail "b" is
        // added after the loop.
        element += QStringView(text).sliced(plain, i - plain);
        element += replacement;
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
