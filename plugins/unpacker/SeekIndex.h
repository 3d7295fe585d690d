// Seeks through our own index: the frames decoded ahead of a target, the
// index of a joined file's pieces, and the seek by frames.

#pragma once

#include "Scanner.h"
#include "Unpacker.h"

#include <mpg123.h>

#include <sys/types.h>

#include <cstdint>

namespace unpacker {

// Frames a seek decodes ahead of its target, for the bit reservoir.
long PreframesFor(const mpg123_frameinfo &first, int smallestFrame);

// Fills the index of a piece up to its frame upTo.
void IndexPiece(TUnpacker *unpacker, TPiece *piece, int64_t upTo);

// A seek to frame to on a fresh handle from an entry of our index; where
// it landed, or -1.
off_t SeekByFrames(TUnpacker *unpacker, int64_t to);

// The index the pass (see TIndexPass) has built up to the frame of to, or
// as far as it got in the time a seek waits for it, handed to the handle
// that plays before its seek to to.
void TakePassIndex(TUnpacker *unpacker, int64_t to);

} // namespace unpacker
