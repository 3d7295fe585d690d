// The rate converter on libsoxr: a stream whose rate changes plays as
// segments of one rate each, converted to the output rate.

#pragma once

#include "Scanner.h"
#include "Unpacker.h"

#include <cstdint>

namespace unpacker {

// Lays out the segments from the scan; the length in output frames.
int64_t LayOutSegments(TUnpacker *unpacker, const TScan &scan);

// ChainRead of a converted stream: whole frames, at most frames of them;
// -1 on an error.
int64_t ConvertedRead(TUnpacker *unpacker, int16_t *to, int64_t frames);

// SetPosition of a converted stream; false on an error.
bool ConvertedSeek(TUnpacker *unpacker, int64_t to);

} // namespace unpacker
