// The frame reader: whatever bytes arrive, in whatever chunks, the frame is the bytes before the
// first 0x00 when at most 16384 of them came first, an overflow when more came, and nothing
// after the 0x00 is ever taken.
#include "FrameReaderUnit.h"
#include "FuzzSupport.h"

#include <algorithm>

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    StartFuzzProcess();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // The first byte chooses how the socket cuts the stream into chunks.
    if (size == 0)
        return 0;
    const int chunking = data[0];
    const QByteArray stream(reinterpret_cast<const char*>(data + 1), qsizetype(size - 1));
    const QString shown = QStringLiteral("chunking %1, %2 bytes").arg(chunking).arg(stream.size());

    TFrameReader reader;
    qsizetype taken = 0;
    for (int round = 0; taken < stream.size() && reader.State() == TFrameReader::NeedMore;
         ++round) {
        const qsizetype chunk = std::max<qsizetype>(1, (chunking * (round + 1)) % 4099);
        const qsizetype offered = std::min(chunk, stream.size() - taken);
        const qsizetype room = reader.Room();
        const qsizetype consumed = reader.Feed(stream.constData() + taken, offered);
        FUZZ_CHECK(consumed > 0 && consumed <= offered && consumed <= room, shown);
        taken += consumed;
    }
    FUZZ_CHECK(reader.Room() == (reader.State() == TFrameReader::NeedMore
                                     ? TFrameReader::MaxFrameBytes + 1 - reader.Frame().size()
                                     : 0),
               shown);

    const qsizetype zero = stream.indexOf('\0');
    if (zero >= 0 && zero <= TFrameReader::MaxFrameBytes) {
        FUZZ_CHECK(reader.State() == TFrameReader::Complete, shown);
        FUZZ_CHECK(reader.Frame() == stream.left(zero), shown);
        FUZZ_CHECK(taken == zero + 1, shown); // nothing after the 0x00
    } else if (stream.size() > TFrameReader::MaxFrameBytes) {
        FUZZ_CHECK(reader.State() == TFrameReader::Overflow, shown);
        FUZZ_CHECK(reader.Frame().isEmpty(), shown);
        FUZZ_CHECK(taken == TFrameReader::MaxFrameBytes + 1, shown);
    } else {
        FUZZ_CHECK(reader.State() == TFrameReader::NeedMore, shown);
        FUZZ_CHECK(reader.Frame() == stream, shown);
    }
    // A final state takes nothing more.
    const bool open = reader.State() == TFrameReader::NeedMore;
    FUZZ_CHECK(reader.Feed("x", 1) == (open ? 1 : 0), shown);
    return 0;
}
