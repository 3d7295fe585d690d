// The decoder's reads through the reader record: exact reads at an offset,
// the scanner's TBytes over them, and libmpg123's I/O callbacks.

#pragma once

#include "Scanner.h"
#include "Unpacker.h"

#include <tonepath/plugin.h>

#include <mpg123.h>

#include <cstddef>
#include <cstdint>

namespace unpacker {

// Reads exactly size bytes at offset through the reader; false on a short
// read or an error.
bool ReadAt(TPluginRecord *source, int64_t offset, unsigned char *to, int32_t size);

// The scanner's reads through the reader.
class TReaderBytes final : public TBytes {
public:
    explicit TReaderBytes(TPluginRecord *source) : Source(source) {}
    bool ReadAt(int64_t offset, unsigned char *to, int32_t size) override
    {
        return unpacker::ReadAt(Source, offset, to, size);
    }

private:
    TPluginRecord *Source;
};

// libmpg123's reads and seeks, through the instance's reader from its Base
// on (the io pointer is the TUnpacker).
mpg123_ssize_t ReadCallback(void *io, void *buffer, size_t size);
off_t SeekCallback(void *io, off_t offset, int whence);

// Whether the reader failed: through libmpg123's callbacks, or on a call
// of ours; its error is then the one to tell.
bool ReaderFailed(const TUnpacker *unpacker);

} // namespace unpacker
