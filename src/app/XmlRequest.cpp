#include "XmlRequest.h"

#include "Error.h"

namespace {

// The text of every element below the node, in document order. A walk rather than recursion:
// how deep a request nests is the peer's choice, and a connection's stack is small.
void AppendText(const pugi::xml_node& node, std::string& out)
{
    for (pugi::xml_node current = node.first_child(); current;) {
        if (current.type() == pugi::node_pcdata || current.type() == pugi::node_cdata)
            out += current.value();
        if (current.type() == pugi::node_element && current.first_child()) {
            current = current.first_child();
            continue;
        }
        while (current != node && !current.next_sibling())
            current = current.parent();
        if (current == node)
            break;
        current = current.next_sibling();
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
    while (FRoot && FRoot.type() != pugi::node_element)
        FRoot = FRoot.next_sibling();
    if (!FRoot)
        throw Exception(QStringLiteral("no root element"));
}

QString TXmlRequest::Type() const
{
    return TrimControl(QString::fromUtf8(FRoot.attribute("type").value()));
}

pugi::xml_node ChildAt(const pugi::xml_node& parent, int position)
{
    int index = 0;
    for (pugi::xml_node child = parent.first_child(); child; child = child.next_sibling()) {
        if (child.type() != pugi::node_element)
            continue;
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
