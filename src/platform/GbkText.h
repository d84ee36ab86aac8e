#pragma once

#include <QByteArray>
#include <QString>

// Files and the encoder library speak GBK (code page 936). Characters GBK cannot hold become '?'.
QByteArray ToGbk(const QString& text);
QString FromGbk(const QByteArray& bytes);
// The text as it comes back from a trip through GBK: what an 8-bit program would hold.
QString GbkRoundTrip(const QString& text);
