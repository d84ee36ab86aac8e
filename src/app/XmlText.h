#pragma once

#include <QString>

// One element of an answer: "<name>", the text, "</name>", so that the PMS's XML parser reads
// back exactly the text the device or the request held. The five XML characters (& < > " ')
// and CR (a parser would turn a bare CR into LF) become references; characters XML cannot
// carry at all (control characters other than tab and line feed, U+FFFE, U+FFFF, a lone
// surrogate) become '?', as characters GBK cannot hold do. A U+0000 would also end the answer's
// frame early: it is dropped, and the daily log names the element. Fixed texts and numbers
// come out unchanged.
QString XmlElement(const QString& name, const QString& text);
