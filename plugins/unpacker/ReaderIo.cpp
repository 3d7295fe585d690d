// The decoder's reads through the reader record (see ReaderIo.h).

#include "ReaderIo.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>

namespace unpacker {

bool ReadAt(TPluginRecord *source, int64_t offset, unsigned char *to, int32_t size)
{
    // This moves the reader's one position and does not put it back: afterwards it stands at
    // offset + size, so ReadCallback would go on from there unless a seek comes first.
    if (source->ChainSeek(source, offset, SEEK_SET) != offset)
        return false;
    int32_t done = 0;
    while (done < size) {
        // A read may give fewer bytes than asked; on failure the bytes already read stay in the
        // buffer.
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
        // A read stops at the primer's end: with 100 bytes left and 4096 asked it returns 100, and
        // the next call reads the source.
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
    // A request for zero bytes also gets 0, which is no end.
    if (got == 0 && want > 0)
        unpacker->SourceEnded = true;
    return got;
}

// The handle reads the primer's bytes, then the stream's from Base on: its
// offsets count them all, and a seek into the primer reads it again.
off_t SeekCallback(void *io, off_t offset, int whence)
{
    auto *unpacker = static_cast<TUnpacker *>(io);
    TPluginRecord *source = unpacker->Source;
    const int64_t base = unpacker->Base;
    const int64_t primer = int64_t(unpacker->Primer.size());
    int64_t from = 0;
    if (whence == SEEK_CUR) {
        from = unpacker->PrimerAt < unpacker->Primer.size()
                   ? int64_t(unpacker->PrimerAt)
                   : primer + source->ChainSeek(source, 0, SEEK_CUR) - base;
    } else if (whence == SEEK_END) {
        const int64_t end = source->ChainSeek(source, 0, SEEK_END);
        if (end < 0) {
            unpacker->SourceFailed = source->ErrorCode != 0;
            return -1;
        }
        from = primer + end - base;
    }
    const int64_t to = from + int64_t(offset);
    if (to < 0)
        return -1;
    // A target inside the primer parks the source at Base, ready for when the primer runs out.
    // With Base 1000 and a primer of 400, to = 900 gives 1500, and to = 100 gives 1000.
    const int64_t real = base + std::max<int64_t>(0, to - primer);
    if (source->ChainSeek(source, real, SEEK_SET) != real) {
        unpacker->SourceFailed = source->ErrorCode != 0;
        return -1;
    }
    // Set only once the source has moved, so a failed seek leaves PrimerAt alone.
    unpacker->PrimerAt = size_t(std::min(to, primer));
    return off_t(to);
}

bool ReaderFailed(const TUnpacker *unpacker)
{
    // ReadAt sets no flag, so its errors show only in ErrorCode.
    return unpacker->SourceFailed || unpacker->Source->ErrorCode != 0;
}

} // namespace unpacker
