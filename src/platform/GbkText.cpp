#include "GbkText.h"

#ifdef Q_OS_WIN
#include <windows.h>
#else
#include <QGlobalStatic>
#include <QStringDecoder>
#include <QStringEncoder>
#include <algorithm>
#include <memory>
#include <mutex>
#include <vector>
#endif

#ifdef Q_OS_WIN

// Qt's Windows builds have no ICU and so no GBK converter by name: the system's code page 936
// tables do the work, with '?' for characters GBK cannot hold.
namespace {
constexpr UINT GbkCodePage = 936;
}

QByteArray ToGbk(const QString& text)
{
    if (text.isEmpty())
        return {};
    // No character beyond the 16-bit range is in GBK; each becomes one '?', not one per half.
    QString bmp = text;
    for (qsizetype i = bmp.size() - 1; i > 0; --i)
        if (bmp[i].isLowSurrogate() && bmp[i - 1].isHighSurrogate())
            bmp.replace(--i, 2, QLatin1Char('?'));
    const auto* wide = reinterpret_cast<LPCWCH>(bmp.utf16());
    const int length = int(bmp.size());
    // No "best fit" look-alikes: what GBK cannot hold is '?', as on every other system.
    const DWORD flags = WC_NO_BEST_FIT_CHARS;
    const int size =
        WideCharToMultiByte(GbkCodePage, flags, wide, length, nullptr, 0, "?", nullptr);
    QByteArray bytes(size, Qt::Uninitialized);
    WideCharToMultiByte(GbkCodePage, flags, wide, length, bytes.data(), size, "?", nullptr);
    return bytes;
}

QString FromGbk(const QByteArray& bytes)
{
    if (bytes.isEmpty())
        return {};
    const int length = int(bytes.size());
    const int size = MultiByteToWideChar(GbkCodePage, 0, bytes.constData(), length, nullptr, 0);
    QString text(size, Qt::Uninitialized);
    MultiByteToWideChar(GbkCodePage, 0, bytes.constData(), length,
                        reinterpret_cast<LPWSTR>(text.data()), size);
    return text;
}

#else

namespace {

// Opening a converter by name costs more than converting a log line, so converters are kept and
// lent to one conversion at a time, to whichever thread asks: connection threads live for one
// exchange, so a converter of their own would still be opened on every exchange.
template <class TConverter, QStringConverter::Flag Flags> class TConverterPool {
public:
    using TLent = TConverter;

    static std::unique_ptr<TConverter> New() { return std::make_unique<TConverter>("GBK", Flags); }

    std::unique_ptr<TConverter> Take()
    {
        {
            const std::lock_guard<std::mutex> guard(FLock);
            if (!FIdle.empty()) {
                std::unique_ptr<TConverter> converter = std::move(FIdle.back());
                FIdle.pop_back();
                return converter;
            }
        }
        return New();
    }

    void Return(std::unique_ptr<TConverter> converter)
    {
        // A decoder keeps a character cut off at the end of its input for its next input: every
        // conversion starts afresh, as with a new converter.
        converter->resetState();
        const std::lock_guard<std::mutex> guard(FLock);
        FIdle.push_back(std::move(converter));
    }

private:
    std::mutex FLock;
    std::vector<std::unique_ptr<TConverter>> FIdle;
};

// A converter of the pool for one conversion; one of its own while the process ends.
template <class TPool> class TLentConverter {
    using TConverter = typename TPool::TLent;

public:
    explicit TLentConverter(TPool* pool)
        : FPool(pool), FConverter(pool ? pool->Take() : TPool::New())
    {
    }
    ~TLentConverter()
    {
        if (FPool)
            FPool->Return(std::move(FConverter));
    }
    TLentConverter(const TLentConverter&) = delete;
    TLentConverter& operator=(const TLentConverter&) = delete;
    TConverter* operator->() { return FConverter.get(); }

private:
    TPool* const FPool;
    std::unique_ptr<TConverter> FConverter;
};

using TEncoderPool = TConverterPool<QStringEncoder, QStringConverter::Flag::Stateless>;
using TDecoderPool = TConverterPool<QStringDecoder, QStringConverter::Flag::Default>;
Q_GLOBAL_STATIC(TEncoderPool, Encoders)
Q_GLOBAL_STATIC(TDecoderPool, Decoders)

// GBK holds ASCII as it is: such text needs no converter.
bool IsAscii(QStringView text)
{
    return std::all_of(text.begin(), text.end(), [](QChar c) { return c.unicode() < 0x80; });
}

bool IsAscii(const QByteArray& bytes)
{
    return std::all_of(bytes.begin(), bytes.end(), [](char c) { return uchar(c) < 0x80; });
}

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
    if (IsAscii(text))
        return text.toLatin1();
    TLentConverter<TEncoderPool> encoder(Encoders());
    QByteArray bytes = encoder->encode(text);
    if (CharacterCount(bytes) == CharacterCount(text))
        return bytes;
    bytes.clear();
    for (qsizetype i = 0; i < text.size(); ++i) {
        const qsizetype length =
            text[i].isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate() ? 2
                                                                                             : 1;
        const QByteArray one = encoder->encode(QStringView(text).mid(i, length));
        bytes += one.isEmpty() ? QByteArray("?") : one;
        i += length - 1;
    }
    return bytes;
}

QString FromGbk(const QByteArray& bytes)
{
    if (IsAscii(bytes))
        return QString::fromLatin1(bytes);
    TLentConverter<TDecoderPool> decoder(Decoders());
    return decoder->decode(bytes);
}

#endif

QString GbkRoundTrip(const QString& text)
{
    return FromGbk(ToGbk(text));
}

QString GbkConverterFault(TGbkEncode encode, TGbkDecode decode)
{
    const QString known = QStringLiteral("张三");
    const QByteArray knownGbk("\xD5\xC5\xC8\xFD");
    const QByteArray encoded = encode(known);
    const QString decoded = decode(knownGbk);
    if (encoded == knownGbk && decoded == known)
        return {};
    return QStringLiteral("GBK (代码页 936) 文字转换不可用: \"%1\" 转成了 [%2] 而不是 [%3], "
                          "[%3] 转回了 \"%4\"。程序不能正确读取请求、设置和日志, 已退出。")
        .arg(known, QString::fromLatin1(encoded.toHex(' ').toUpper()),
             QString::fromLatin1(knownGbk.toHex(' ').toUpper()), decoded);
}
