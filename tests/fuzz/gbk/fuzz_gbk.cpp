// The GBK conversion at the program's edges: any bytes decode, any text encodes, and what has
// been through GBK once comes through it again unchanged, so a value read from a file and
// written back (or handed to the encoder and logged) keeps its bytes from then on.
//
// Input: GBK bytes up to the first 0x00 (a file's or the encoder library's), then UTF-16 text
// in little-endian order (the program's own, from the PMS or a window), lone surrogates
// included.
#include "FuzzSupport.h"
#include "GbkText.h"

#include <QtEndian>

namespace {

void CheckStable(const QString& text, const QString& shown)
{
    const QByteArray once = ToGbk(text);
    const QString back = FromGbk(once);
    FUZZ_CHECK(ToGbk(back) == once, shown);
    FUZZ_CHECK(GbkRoundTrip(back) == back, shown);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    StartFuzzProcess();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const TFuzzInput in(data, size);
    const QString shown = QString::fromLatin1(
        QByteArray(reinterpret_cast<const char*>(data), qsizetype(size)).toHex(' '));
    CheckStable(FromGbk(in.Head), shown);

    QString text;
    for (qsizetype i = 0; i + 1 < in.Script.size(); i += 2)
        text += QChar(qFromLittleEndian<quint16>(in.Script.constData() + i));
    CheckStable(text, shown);
    return 0;
}
