#include "GbkText.h"

#include <QStringDecoder>
#include <QStringEncoder>

// Qt's converter is backed by ICU here, which substitutes '?' for characters outside GBK.
// A Qt build without ICU (common on Windows) would use the system's code page 936 here.
QByteArray ToGbk(const QString& text)
{
    QStringEncoder encoder("GBK");
    return encoder.encode(text);
}

QString FromGbk(const QByteArray& bytes)
{
    QStringDecoder decoder("GBK");
    return decoder.decode(bytes);
}

QString GbkRoundTrip(const QString& text)
{
    return FromGbk(ToGbk(text));
}
