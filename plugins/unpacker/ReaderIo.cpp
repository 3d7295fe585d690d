// The decoder's reads through the reader record (see ReaderIo.h).

#include "ReaderIo.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>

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
    if (unpacker->PrimerAt < unpacker->Primer.size()) {
        const size_t bytes = std::min(size, unpacker->Primer.size() - unpacker->PrimerAt);
        memcpy(buffer, &unpacker->Primer[unpacker->PrimerAt], bytes);
        unpacker->PrimerAt += bytes;
        return mpg123_ssize_t(bytes);
    }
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

// The handle's offsets count the primer's bytes, then the stream's from
// Base on.
off_t SeekCallback(void *io, off_t offset, int whence)
{
    auto *unpacker = static_cast<TUnpacker *>(io);
    TPluginRecord *source = unpacker->Source;
    const int64_t base = unpacker->Base;
    const int64_t primer = int64_t(unpacker->Primer.size());
    if (whence == SEEK_CUR) {
        const int64_t here = unpacker->PrimerAt < unpacker->Primer.size()
                                 ? int64_t(unpacker->PrimerAt)
                                 : primer + source->ChainSeek(source, 0, SEEK_CUR) - base;
        offset += off_t(here);
        whence = SEEK_SET;
    }
    if (whence == SEEK_SET && offset >= 0 && offset < primer) {
        if (source->ChainSeek(source, base, SEEK_SET) != base) {
            unpacker->SourceFailed = source->ErrorCode != 0;
            return -1;
        }
        unpacker->PrimerAt = size_t(offset);
        return offset;
    }
    const int64_t to = whence == SEEK_SET ? int64_t(offset) - primer + base : int64_t(offset);
    int64_t result = source->ChainSeek(source, to, whence);
    if (result < 0) {
        if (source->ErrorCode)
            unpacker->SourceFailed = true;
        return -1;
    }
    unpacker->PrimerAt = unpacker->Primer.size();
    return off_t(result < base ? -1 : result - base + primer);
}

bool ReaderFailed(const TUnpacker *unpacker)
{
    return unpacker->SourceFailed || unpacker->Source->ErrorCode != 0;
}

} // namespace unpacker
