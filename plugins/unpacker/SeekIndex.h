// Seeks through our own index: the frames decoded ahead of a target, the
// index of a joined file's pieces, and the seek by frames.

#pragma once

#include "Scanner.h"
#include "Unpacker.h"

#include <mpg123.h>

#include <sys/types.h>

#include <cstddef>
#include <cstdint>

namespace unpacker {

// Frames a seek decodes ahead of its target, for the bit reservoir.
long PreframesFor(const mpg123_frameinfo &first, int smallestFrame);

// Fills the index of a piece up to its frame upTo.
void IndexPiece(TUnpacker *unpacker, TPiece *piece, int64_t upTo);

// A seek to frame to on a fresh handle from an entry of our index; where
// it landed, -1 on an error, -2 where the index holds no entry for it.
off_t SeekByFrames(TUnpacker *unpacker, int64_t to);

// The index the pass (see TIndexPass) has built up to the frame of to, or
// as far as it got in the time a seek waits for it, taken into the
// instance's before its seek to to.
void TakePassIndex(TUnpacker *unpacker, int64_t to);

// Cuts from the frames just read by a handle opened in the middle (Base
// not 0) what the handle from the start cuts where the tagged track ends;
// returns the bytes left.
size_t CutAsFromTheStart(TUnpacker *unpacker, unsigned char *frames, size_t bytes);

} // namespace unpacker
