// The libmpg123 handles of an instance: made to read through the reader,
// opened afresh at a byte of the stream, and decoded ahead to a place.

#pragma once

#include "Unpacker.h"

#include <mpg123.h>

#include <sys/types.h>

#include <cstdint>
#include <vector>

namespace unpacker {

// A gapless handle with signed 16-bit output, of the given rate and
// channels, or (rate 0) of any; null with *rc set on an error.
mpg123_handle *NewHandle(long rate, int channels, int *rc);

// Replaces the instance's handle with one opened at the stream's byte base,
// that reads primer first (see PrimeSeek).
int OpenFresh(TUnpacker *unpacker, int64_t base = 0, std::vector<unsigned char> primer = {});

// Hands our index, as far as it goes, to the handle that plays from the
// stream's start, for libmpg123's own seek; a libmpg123 code.
int HandIndex(TUnpacker *unpacker);

// Opens the handle that plays from the stream's start (see OpenFresh).
int OpenAtStart(TUnpacker *unpacker);

// Decodes and drops up to frames frames; how many it dropped, or -1.
off_t SkipByDecoding(TUnpacker *unpacker, off_t frames);

} // namespace unpacker
