#pragma once

#include "TextRules.h"

#include <QString>
#include <pugixml.hpp>

// A PMS request document: the root is the first top-level element, its `type` attribute names
// the request, and the request data are the root's element children by position (names never
// matter). Throws Exception when the text is not well-formed XML or has no root element: a
// request that is not well-formed is never acted on. Entities are never expanded: a document
// type declaration without an internal subset is allowed, but a reference to any entity other
// than the five predefined ones is refused.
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
