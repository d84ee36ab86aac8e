#pragma once

#include <QByteArray>
#include <QString>

// Files and the encoder library speak GBK (code page 936). Characters GBK cannot hold become '?'.
QByteArray ToGbk(const QString& text);
QString FromGbk(const QByteArray& bytes);
// The text as it comes back from a trip through GBK: what an 8-bit program would hold.
QString GbkRoundTrip(const QString& text);

// Whether the converter turns a known Chinese text into its known GBK bytes and back. A
// converter that does not (a Qt without GBK) would read every request and setting as empty.
// Returns the operator's explanation of the fault, or an empty text when all is well.
using TGbkEncode = QByteArray (*)(const QString&);
using TGbkDecode = QString (*)(const QByteArray&);
QString GbkConverterFault(TGbkEncode encode = ToGbk, TGbkDecode decode = FromGbk);
