#pragma once

#include "TextRules.h"

#include <QString>
#include <pugixml.hpp>

// A PMS request document: the root is the first top-level element, its `type` attribute names
// the request, and the request data are the root's element children by position (names never
// matter). Throws Exception when the text is not XML or has no root element.
class TXmlRequest {
public:
    explicit TXmlRequest(const QString& text);
    TXmlRequest(const TXmlRequest&) = delete;
    TXmlRequest& operator=(const TXmlRequest&) = delete;

    pugi::xml_node Root() const { return FRoot; }
    // The `type` attribute without leading and trailing blanks and control characters.
    QString Type() const;

private:
    pugi::xml_document FDocument;
    pugi::xml_node FRoot;
};

// The element child at a position counted from 0, or an empty node.
pugi::xml_node ChildAt(const pugi::xml_node& parent, int position);
bool HasChild(const pugi::xml_node& parent, int position);
// The text content of the child at that position; throws Exception when there is no such child.
QString ChildText(const pugi::xml_node& parent, int position);
// Optionally signed decimal 32-bit integer, blanks around it allowed.
bool TryParseDecimal(const QString& text, int& value);

// A text as the content of an answer's element, so that the PMS's XML parser reads back the
// text that was put in: the markup characters and CR (a parser turns a bare CR into LF) become
// references; characters XML cannot carry at all (control characters other than tab and line
// feed, U+FFFE, U+FFFF, a lone surrogate) become '?', as characters GBK cannot hold do.
// Texts without any of them, such as the fixed messages and numbers, are unchanged.
QString XmlText(const QString& text);
