#include "XmlRequest.h"

#include "Error.h"

#include <QList>
#include <string_view>
#include <unordered_set>

namespace {

[[noreturn]] void NotWellFormed(const char* what)
{
    throw Exception(QStringLiteral("request is not well-formed XML: ") + QLatin1String(what));
}

bool IsXmlChar(char32_t c)
{
    return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) ||
           (c >= 0xE000 && c <= 0xFFFD) || (c >= 0x10000 && c <= 0x10FFFF);
}

bool IsNameStartChar(char32_t c)
{
    return c == ':' || c == '_' || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
           (c >= 0xC0 && c <= 0xD6) || (c >= 0xD8 && c <= 0xF6) || (c >= 0xF8 && c <= 0x2FF) ||
           (c >= 0x370 && c <= 0x37D) || (c >= 0x37F && c <= 0x1FFF) ||
           (c >= 0x200C && c <= 0x200D) || (c >= 0x2070 && c <= 0x218F) ||
           (c >= 0x2C00 && c <= 0x2FEF) || (c >= 0x3001 && c <= 0xD7FF) ||
           (c >= 0xF900 && c <= 0xFDCF) || (c >= 0xFDF0 && c <= 0xFFFD) ||
           (c >= 0x10000 && c <= 0xEFFFF);
}

bool IsNameChar(char32_t c)
{
    return IsNameStartChar(c) || c == '-' || c == '.' || (c >= '0' && c <= '9') || c == 0xB7 ||
           (c >= 0x300 && c <= 0x36F) || (c >= 0x203F && c <= 0x2040);
}

bool IsName(std::string_view utf8)
{
    const QList<uint> chars = QString::fromUtf8(utf8.data(), qsizetype(utf8.size())).toUcs4();
    if (chars.isEmpty() || !IsNameStartChar(chars.front()))
        return false;
    for (qsizetype i = 1; i < chars.size(); ++i)
        if (!IsNameChar(chars[i]))
            return false;
    return true;
}

int DigitValue(char c, int base)
{
    int value = -1;
    if (c >= '0' && c <= '9')
        value = c - '0';
    else if (c >= 'a' && c <= 'f')
        value = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F')
        value = c - 'A' + 10;
    return value < base ? value : -1;
}

// Every '&' of raw character data starts one of the five predefined entities or a character
// reference to a character XML allows. Other entities are refused: none is ever expanded.
bool ReferencesAreValid(std::string_view raw)
{
    for (size_t at = raw.find('&'); at != std::string_view::npos; at = raw.find('&', at + 1)) {
        const size_t end = raw.find(';', at);
        if (end == std::string_view::npos)
            return false;
        const std::string_view name = raw.substr(at + 1, end - at - 1);
        if (name == "lt" || name == "gt" || name == "amp" || name == "apos" || name == "quot")
            continue;
        if (name.size() < 2 || name[0] != '#')
            return false;
        const int base = name[1] == 'x' ? 16 : 10;
        std::string_view digits = name.substr(base == 16 ? 2 : 1);
        if (digits.empty())
            return false;
        while (digits.size() > 1 && digits[0] == '0')
            digits.remove_prefix(1);
        if (digits.size() > 8)
            return false;
        char32_t code = 0;
        for (const char digit : digits) {
            const int value = DigitValue(digit, base);
            if (value < 0)
                return false;
            code = code * char32_t(base) + char32_t(value);
        }
        if (!IsXmlChar(code))
            return false;
    }
    return true;
}

// version, then optionally encoding and standalone, in that order and nothing else.
bool IsDeclaration(const pugi::xml_node& declaration)
{
    if (std::string_view(declaration.name()) != "xml")
        return false;
    pugi::xml_attribute attribute = declaration.first_attribute();
    if (!attribute || std::string_view(attribute.name()) != "version")
        return false;
    const std::string_view version = attribute.value();
    if (version.size() < 3 || version.substr(0, 2) != "1." ||
        version.find_first_not_of("0123456789", 2) != std::string_view::npos)
        return false;
    attribute = attribute.next_attribute();
    if (attribute && std::string_view(attribute.name()) == "encoding") {
        const std::string_view encoding = attribute.value();
        const auto isLetter = [](char c) {
            return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
        };
        if (encoding.empty() || !isLetter(encoding[0]))
            return false;
        for (const char c : encoding)
            if (!isLetter(c) && !(c >= '0' && c <= '9') && c != '.' && c != '_' && c != '-')
                return false;
        attribute = attribute.next_attribute();
    }
    if (attribute && std::string_view(attribute.name()) == "standalone") {
        const std::string_view standalone = attribute.value();
        if (standalone != "yes" && standalone != "no")
            return false;
        attribute = attribute.next_attribute();
    }
    return !attribute;
}

// The root's name and at most an external identifier, which is never fetched. An internal
// subset, where entities would be declared, is refused.
bool IsPlainDoctype(std::string_view text)
{
    constexpr std::string_view blanks = " \t\r\n";
    const auto token = [&](std::string_view& rest) {
        rest.remove_prefix(std::min(rest.size(), rest.find_first_not_of(blanks)));
        const size_t end = std::min(rest.size(), rest.find_first_of(blanks));
        const std::string_view word = rest.substr(0, end);
        rest.remove_prefix(end);
        return word;
    };
    const auto literal = [&](std::string_view& rest) {
        rest.remove_prefix(std::min(rest.size(), rest.find_first_not_of(blanks)));
        if (rest.empty() || (rest[0] != '"' && rest[0] != '\''))
            return false;
        const size_t end = rest.find(rest[0], 1);
        if (end == std::string_view::npos)
            return false;
        rest.remove_prefix(end + 1);
        return true;
    };
    std::string_view rest = text;
    if (!IsName(token(rest)))
        return false;
    const std::string_view keyword = token(rest);
    if (keyword == "SYSTEM") {
        if (!literal(rest))
            return false;
    } else if (keyword == "PUBLIC") {
        if (!literal(rest) || !literal(rest))
            return false;
    } else if (!keyword.empty()) {
        return false;
    }
    return token(rest).empty();
}

void CheckNode(const pugi::xml_node& node)
{
    switch (node.type()) {
    case pugi::node_element: {
        if (!IsName(node.name()))
            NotWellFormed("bad element name");
        std::unordered_set<std::string_view> names;
        for (const pugi::xml_attribute& attribute : node.attributes()) {
            if (!IsName(attribute.name()))
                NotWellFormed("bad attribute name");
            if (!names.insert(attribute.name()).second)
                NotWellFormed("duplicate attribute");
            const std::string_view value = attribute.value();
            if (value.find('<') != std::string_view::npos || !ReferencesAreValid(value))
                NotWellFormed("bad attribute value");
        }
        break;
    }
    case pugi::node_pcdata: {
        const std::string_view text = node.value();
        if (text.find("]]>") != std::string_view::npos || !ReferencesAreValid(text))
            NotWellFormed("bad character data");
        break;
    }
    case pugi::node_comment: {
        const std::string_view text = node.value();
        if (text.find("--") != std::string_view::npos || (!text.empty() && text.back() == '-'))
            NotWellFormed("bad comment");
        break;
    }
    case pugi::node_pi: {
        const std::string_view target = node.name();
        if (!IsName(target) || QString::fromUtf8(target.data(), qsizetype(target.size()))
                                       .compare(QLatin1String("xml"), Qt::CaseInsensitive) == 0)
            NotWellFormed("bad processing instruction");
        break;
    }
    default:
        break;
    }
}

// pugixml is lenient where XML is strict: it takes several top-level elements, drops text
// outside the root, keeps duplicate attributes, and passes bare '&', '<' in attribute values,
// undeclared entities and misplaced declarations. The request is parsed once more here with
// nothing expanded or dropped, and every such case is refused.
void CheckWellFormed(const QString& text)
{
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i].isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate())
            ++i;
        else if (!IsXmlChar(text[i].unicode()))
            NotWellFormed("a character XML does not allow");
    }

    const QByteArray utf8 = text.toUtf8();
    pugi::xml_document raw;
    const unsigned options = pugi::parse_cdata | pugi::parse_comments | pugi::parse_pi |
                             pugi::parse_declaration | pugi::parse_doctype | pugi::parse_fragment;
    const pugi::xml_parse_result result =
        raw.load_buffer(utf8.constData(), size_t(utf8.size()), options, pugi::encoding_utf8);
    if (!result)
        throw Exception(QString::fromUtf8(result.description()));

    QStringView body = text;
    if (body.startsWith(QChar(0xFEFF)))
        body = body.mid(1);
    int elements = 0;
    bool doctype = false;
    for (const pugi::xml_node& node : raw.children()) {
        switch (node.type()) {
        case pugi::node_declaration:
            if (node != raw.first_child() || !body.startsWith(QLatin1String("<?xml")) ||
                !IsDeclaration(node))
                NotWellFormed("misplaced or malformed XML declaration");
            break;
        case pugi::node_doctype:
            if (doctype || elements > 0 || !IsPlainDoctype(node.value()))
                NotWellFormed("misplaced document type declaration or an internal subset");
            doctype = true;
            break;
        case pugi::node_element:
            if (++elements > 1)
                NotWellFormed("more than one top-level element");
            break;
        case pugi::node_comment:
        case pugi::node_pi:
            break;
        default:
            NotWellFormed("text outside the root element");
        }
    }
    if (elements == 0)
        throw Exception(QStringLiteral("no root element"));

    // Depth first without recursion: a request may nest thousands of elements.
    pugi::xml_node node = raw.first_child();
    while (node) {
        CheckNode(node);
        if (node.first_child()) {
            node = node.first_child();
            continue;
        }
        while (!node.next_sibling()) {
            node = node.parent();
            if (node == raw)
                return;
        }
        node = node.next_sibling();
    }
}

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
    CheckWellFormed(text);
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
