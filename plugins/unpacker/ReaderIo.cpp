// The decoder's reads through the reader record (see ReaderIo.h).

#include "ReaderIo.h"

#include <climits>
#include <cstdio>

namespace unpacker {

bool ReadAt(TPluginRecord *source, int64_t offset, unsigned char *to, int32_t size)
{
    if (source->ChainSeek(source, offset, SEEK_SET) != offset)
        return false;
    int32_t done = 0;
    while (done < size) {
        int32_t got = source->ChainRead(source, to + done, size - done);
        if (got <= 0)
            return false;
        done += got;
    }
    return true;
}

mpg123_ssize_t ReadCallback(void *io, void *buffer, size_t size)
{
    auto *unpacker = static_cast<TUnpacker *>(io);
    TPluginRecord *source = unpacker->Source;
    int32_t want = size > size_t(INT32_MAX) ? INT32_MAX : int32_t(size);
    int32_t got = source->ChainRead(source, buffer, want);
    if (got < 0) {
        unpacker->SourceFailed = true;
        return -1;
    }
    if (got == 0 && want > 0)
        unpacker->SourceEnded = true;
    return got;
}

off_t SeekCallback(void *io, off_t offset, int whence)
{
    auto *unpacker = static_cast<TUnpacker *>(io);
    TPluginRecord *source = unpacker->Source;
    const int64_t base = unpacker->Base;
    int64_t result = source->ChainSeek(source, int64_t(offset) + (whence == SEEK_SET ? base : 0), whence);
    if (result < 0) {
        if (source->ErrorCode)
            unpacker->SourceFailed = true;
        return -1;
    }
    return off_t(result < base ? -1 : result - base);
}

bool ReaderFailed(const TUnpacker *unpacker)
{
    return unpacker->SourceFailed || unpacker->Source->ErrorCode != 0;
}

} // namespace unpacker
