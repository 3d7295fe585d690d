// The silent frames a seek's handle reads before the stream's own in Layer
// III: they carry the bit reservoir the first real frame draws on, and bring
// the synthesis to where continuous play stands at that frame.

#pragma once

#include "Unpacker.h"

#include <sys/types.h>

#include <cstdint>
#include <vector>

namespace unpacker {

// Where a primed handle starts: the stream's frame its first frame counts
// as (a primer frame), the primer (silent frames, then the stream's bytes
// from the first real frame on, as far as they were read), and the byte
// of the stream after it.
struct TPrimedStart {
    int64_t Frame = 0;
    off_t Offset = 0;
    std::vector<unsigned char> Primer;
};

// The start of a handle that gives frame target as continuous play does,
// after two frames of its own: walks the headers from the index entry
// (entryFrame, entryOffset) on. False where the walk finds no Layer III
// frame where one should be, or too little of the reservoir before it.
bool PrimeSeek(TUnpacker *unpacker, int64_t entryFrame, off_t entryOffset, int64_t target, TPrimedStart *start);

} // namespace unpacker
