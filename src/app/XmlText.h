#pragma once

#include <QString>

// One element of an answer: "<name>", the text, "</name>". The five XML characters of the text
// are escaped (& < > " '), so a PMS's parser reads back exactly the text the device or the
// request held; fixed texts and numbers come out unchanged. A U+0000 would end the answer's
// frame early and has no place in XML: it is dropped, and the daily log names the element.
QString XmlElement(const QString& name, const QString& text);
