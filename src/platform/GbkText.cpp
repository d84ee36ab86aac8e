#include "GbkText.h"

#include <QStringDecoder>
#include <QStringEncoder>

namespace {

// Characters a text holds: a surrogate pair is one, a lone surrogate one as well.
qsizetype CharacterCount(QStringView text)
{
    qsizetype count = 0;
    for (qsizetype i = 0; i < text.size(); ++i, ++count)
        if (text[i].isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate())
            ++i;
    return count;
}

// Characters GBK bytes hold: a lead byte from 0x81 to 0xFE starts a pair, any other byte
// stands alone.
qsizetype CharacterCount(const QByteArray& gbk)
{
    qsizetype count = 0;
    for (qsizetype i = 0; i < gbk.size(); ++i, ++count) {
        const uchar byte = uchar(gbk[i]);
        if (byte >= 0x81 && byte <= 0xFE)
            ++i;
    }
    return count;
}

} // namespace

// Qt's converter is backed by ICU here, which substitutes '?' for characters outside GBK, but
// drops some of them instead: those Unicode calls ignorable (variation selectors, zero-width
// characters, the soft hyphen) and a lone surrogate at the end. When a character went missing,
// the text is converted character by character and each one GBK cannot hold becomes '?'.
QByteArray ToGbk(const QString& text)
{
    QStringEncoder encoder("GBK", QStringConverter::Flag::Stateless);
    QByteArray bytes = encoder.encode(text);
    if (CharacterCount(bytes) == CharacterCount(text))
        return bytes;
    bytes.clear();
    for (qsizetype i = 0; i < text.size(); ++i) {
        const qsizetype length =
            text[i].isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate() ? 2
                                                                                             : 1;
        const QByteArray one = encoder.encode(QStringView(text).mid(i, length));
        bytes += one.isEmpty() ? QByteArray("?") : one;
        i += length - 1;
    }
    return bytes;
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
