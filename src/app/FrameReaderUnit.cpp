/*
 * Builds one NUL-terminated request frame from socket chunks, searching only the bytes that still
 * fit so the buffer never holds more than the limit.
 */
#include "FrameReaderUnit.h"

#include <cstring>

qsizetype TFrameReader::Feed(const char* data, qsizetype size)
{
    if (FState != NeedMore || size <= 0)
        return 0;
    const qsizetype take = qMin(size, Room());
    const void* end = std::memchr(data, '\0', size_t(take));
    if (end) {
        const qsizetype length = static_cast<const char*>(end) - data;
        FFrame.append(data, length);
        FState = Complete;
        return length + 1;
    }
    if (FFrame.size() + take > MaxFrameBytes) {
        // The request is refused whatever follows, so nothing of it is kept.
        FFrame = QByteArray();
        FState = Overflow;
        return take;
    }
    FFrame.append(data, take);
    return take;
}

qsizetype TFrameReader::Room() const
{
    // The extra byte is what lets overflow show: with 16384 bytes held, Room is 1, and one more
    // non-zero byte trips Overflow, while a 0x00 there completes the frame.
    return FState == NeedMore ? MaxFrameBytes + 1 - FFrame.size() : 0;
}
