/*
 * Parses a PMS request from a Qt string and reads its data by element position. The constructor
 * encodes the text as UTF-8, loads it with that encoding fixed, and keeps the first top-level
 * element as the root. ChildAt, HasChild and ChildText count only element children, and ChildText
 * gathers the text of the child and of every element inside it. TryParseDecimal and XmlText check
 * values coming in and escape text going out.
 */
#include "XmlRequest.h"

#include "Error.h"

namespace {

// Appends character and CDATA data in document order, descending into nested elements and skipping
// other node kinds: <a>x<b>y</b>z</a> gives "xyz".
void AppendText(const pugi::xml_node& node, std::string& out)
{
    for (const pugi::xml_node& child : node.children()) {
        if (child.type() == pugi::node_pcdata || child.type() == pugi::node_cdata)
            out += child.value();
        else if (child.type() == pugi::node_element)
            AppendText(child, out);
    }
}

} // namespace

TXmlRequest::TXmlRequest(const QString& text)
{
    const QByteArray utf8 = text.toUtf8();
    const pugi::xml_parse_result result = FDocument.load_buffer(
        utf8.constData(), size_t(utf8.size()), pugi::parse_default, pugi::encoding_utf8);
    if (!result)
        throw Exception(QString::fromUtf8(result.description()));
    FRoot = FDocument.first_child();
    // Skips any top-level node that is not an element.
    while (FRoot && FRoot.type() != pugi::node_element)
        FRoot = FRoot.next_sibling();
    if (!FRoot)
        throw Exception(QStringLiteral("no root element"));
}

QString TXmlRequest::Type() const
{
    // A missing attribute reads as an empty string, so Type() is then empty rather than throwing.
    return TrimControl(QString::fromUtf8(FRoot.attribute("type").value()));
}

pugi::xml_node ChildAt(const pugi::xml_node& parent, int position)
{
    int index = 0;
    for (pugi::xml_node child = parent.first_child(); child; child = child.next_sibling()) {
        if (child.type() != pugi::node_element)
            continue;
        // Only elements advance the count: for <a/>text<b/>, position 1 is <b/>. A negative
        // position never matches and gives an empty node.
        if (index++ == position)
            return child;
    }
    return {};
}

bool HasChild(const pugi::xml_node& parent, int position)
{
    return bool(ChildAt(parent, position));
}

QString ChildText(const pugi::xml_node& parent, int position)
{
    const pugi::xml_node child = ChildAt(parent, position);
    if (!child)
        throw Exception(QStringLiteral("request element %1 is missing").arg(position));
    std::string text;
    AppendText(child, text);
    return QString::fromStdString(text);
}

bool TryParseDecimal(const QString& text, int& value)
{
    const QString t = text.trimmed();
    if (t.isEmpty())
        return false;
    // One optional sign followed only by ASCII digits passes; "+" alone, "1.0" and "0x1F" fail
    // here. toInt then rejects values beyond int range, such as "2147483648", and value is left
    // untouched on any failure.
    const qsizetype start = (t[0] == QLatin1Char('-') || t[0] == QLatin1Char('+')) ? 1 : 0;
    if (start == t.size())
        return false;
    for (qsizetype i = start; i < t.size(); ++i)
        if (t[i] < QLatin1Char('0') || t[i] > QLatin1Char('9'))
            return false;
    bool ok = false;
    const int parsed = t.toInt(&ok, 10);
    if (ok)
        value = parsed;
    return ok;
}

QString XmlText(const QString& text)
{
    QString out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        switch (c.unicode()) {
        case '&':
            out += QLatin1String("&amp;");
            continue;
        case '<':
            out += QLatin1String("&lt;");
            continue;
        case '>':
            out += QLatin1String("&gt;");
            continue;
        case '"':
            out += QLatin1String("&quot;");
            continue;
        case '\'':
            out += QLatin1String("&apos;");
            continue;
        case '\r':
            out += QLatin1String("&#13;");
            continue;
        default:
            break;
        }
        // A valid surrogate pair is copied whole; a lone surrogate falls to the '?' branch.
        // Example: "a\x01b" becomes "a?b", while tab and line feed pass through.
        if (c.isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
            out += c;
            out += text[++i];
        } else if ((c.unicode() < 0x20 && c != QLatin1Char('\t') && c != QLatin1Char('\n')) ||
                   c.isSurrogate() || c.unicode() >= 0xFFFE) {
            out += QLatin1Char('?');
        } else {
            out += c;
        }
    }
    return out;
}
