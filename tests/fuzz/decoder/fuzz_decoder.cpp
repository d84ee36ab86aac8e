// The request decoder: a frame's bytes become the request text only when they are well-formed
// UTF-8, and then exactly those characters; anything else gives the empty text.
#include "ConnectionServiceUnit.h"
#include "FuzzSupport.h"

namespace {

// UTF-8 as RFC 3629 defines it: no overlong forms, no surrogates, nothing above U+10FFFF.
bool IsWellFormedUtf8(const QByteArray& bytes)
{
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.constData());
    const qsizetype n = bytes.size();
    for (qsizetype i = 0; i < n;) {
        const unsigned char b = p[i];
        int length = 0;
        unsigned char low = 0x80, high = 0xBF; // bounds of the second byte
        if (b < 0x80)
            length = 1;
        else if (b >= 0xC2 && b <= 0xDF)
            length = 2;
        else if (b >= 0xE0 && b <= 0xEF) {
            length = 3;
            low = b == 0xE0 ? 0xA0 : 0x80;
            high = b == 0xED ? 0x9F : 0xBF;
        } else if (b >= 0xF0 && b <= 0xF4) {
            length = 4;
            low = b == 0xF0 ? 0x90 : 0x80;
            high = b == 0xF4 ? 0x8F : 0xBF;
        } else
            return false;
        if (i + length > n)
            return false;
        for (int k = 1; k < length; ++k) {
            const unsigned char c = p[i + k];
            if (k == 1 ? (c < low || c > high) : (c < 0x80 || c > 0xBF))
                return false;
        }
        i += length;
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    StartFuzzProcess();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray frame(reinterpret_cast<const char*>(data), qsizetype(size));
    const QString text = TConnectionService::DecodeRequest(frame);
    const bool wellFormed = IsWellFormedUtf8(frame);
    const QString shown = QString::fromLatin1(frame.toHex(' '));
    if (!wellFormed) {
        FUZZ_CHECK(text.isEmpty(), shown);
        return 0;
    }
    // A byte-order mark in front is no part of the request.
    const QByteArray content = frame.startsWith("\xEF\xBB\xBF") ? frame.mid(3) : frame;
    FUZZ_CHECK(text.toUtf8() == content, shown);
    return 0;
}
