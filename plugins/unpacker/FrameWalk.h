// The probe and the frame walk on libmpg123: whether a stream is MPEG
// audio, and the frames a decode finds in it.

#pragma once

#include "Scanner.h"
#include "Unpacker.h"

#include <mpg123.h>

#include <sys/types.h>

#include <vector>

namespace unpacker {

// Frames that must follow one another without a gap before a stream counts
// as MPEG audio: random bytes hold a plausible frame header now and then,
// but practically never a run of them, each exactly where the last ends.
constexpr int ProbeFrames = 4;

// Whether the stream starts with ProbeFrames frames back to back; the
// frames it saw, those before among them, go to scan.
int Probe(mpg123_handle *handle, const mpg123_frameinfo &first, const std::vector<off_t> &before, TScan *scan,
          bool *isMpeg);

// Every frame libmpg123 finds from where the handle stands, into scan.
int WalkFrames(TUnpacker *unpacker, mpg123_handle *handle, TScan *scan);

} // namespace unpacker
