// The open of a stream, step by step: what each step decides is in its
// name, and what it found goes on to the next in a TOpening.

#pragma once

#include "Gapless.h"
#include "Scanner.h"
#include "Unpacker.h"

#include <tonepath/plugin.h>

#include <mpg123.h>

#include <sys/types.h>

#include <cstdint>
#include <vector>

namespace unpacker {

// What the open has found so far.
struct TOpening {
    // Of the scanning handle, from the stream's first frames.
    long Rate = 0;
    int Channels = 0;
    mpg123_frameinfo First{};
    int SamplesPerFrame = 0;
    off_t Told = 0;         // the length libmpg123 took from a tag
    off_t Current = 0;      // the frame it stands at
    off_t AlreadyRead = 0;  // frames it read before that one
    long EncoderDelay = -1, EncoderPadding = -1;
    // The frames before Current, found again by their headers.
    std::vector<off_t> Before;
    bool Placed = true;     // found: our index and quick pass can be used
    off_t FirstAudio = 0;
    off_t Resume = 0;       // where the scanning handle stands in the file
    int64_t FileSize = 0;
    TTag Tag;
    TGapless Gapless;
    TScan Scan;
    int64_t Length = 0;     // frames
    bool Scanned = false;   // the length came from a pass over every frame
    bool Chained = false;   // or from the chained tags of joined pieces
    bool Counted = false;   // or it is the tag's count
};

// Each step returns 0, or the error code the open fails with.
TPluginWord StartScanning(TUnpacker *unpacker, TOpening *open);
TPluginWord PlaceFirstFrames(TUnpacker *unpacker, TOpening *open);
TPluginWord ProbeStart(TUnpacker *unpacker, TOpening *open);
TPluginWord ReadGaplessTag(TUnpacker *unpacker, TOpening *open);
TPluginWord FindLength(TUnpacker *unpacker, TOpening *open);
void ChooseFormat(TUnpacker *unpacker, const TOpening &open);
void ChooseSeeks(TUnpacker *unpacker, const TOpening &open);
TPluginWord StartPlayback(TUnpacker *unpacker, TOpening *open);
void StartIndexPass(TUnpacker *unpacker, const TOpening &open);
TPluginWord ChooseUnit(TUnpacker *unpacker, const TOpening &open);

} // namespace unpacker
