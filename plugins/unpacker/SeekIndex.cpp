// Seeks through our own index (see SeekIndex.h).

#include "SeekIndex.h"

#include "Handles.h"
#include "Priming.h"
#include "ReaderIo.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <new>
#include <utility>

namespace unpacker {

// Frames a seek decodes ahead of its target: enough to refill the Layer
// III bit reservoir, which reaches back up to 511 bytes of frame data in
// MPEG-1 and 255 in MPEG-2 and 2.5. Small frames draw on many of them:
// at 8 kbit/s and 24 kHz a frame carries 11 bytes. At the least as long a
// time as MinSeekPreframes frames of MPEG-1: MPEG-2 and 2.5 frames are half
// as long, and 8 of them after a fresh start still left a sample a step
// apart from continuous play now and then in 8 kHz files.
long PreframesFor(const mpg123_frameinfo &first, int smallestFrame)
{
    if (first.layer != 3)
        return MinSeekPreframes;
    const long least = first.version == MPG123_1_0 ? MinSeekPreframes : 2 * MinSeekPreframes;
    const bool mono = first.mode == MPG123_M_MONO;
    const int side = first.version == MPG123_1_0 ? (mono ? 17 : 32) : (mono ? 9 : 17);
    const int reservoir = first.version == MPG123_1_0 ? 511 : 255;
    const int carried = std::max(1, smallestFrame - 4 - side - 2);
    return std::max<long>(least, (reservoir + carried - 1) / carried + 2);
}

// Fills the index of a piece up to its frame upTo, walking its headers on
// from where the last walk stopped. The entries are the frames whose number
// in the whole stream is a multiple of ScanIndexStep (see SeekByFrames). A
// header missing where one should be (the file changed, or damage the tags
// did not show) ends the index there (see EntryBefore).
void IndexPiece(TUnpacker *unpacker, TPiece *piece, int64_t upTo)
{
    try {
        if (piece->WalkAt < 0) {
            piece->WalkAt = piece->Offset;
            piece->WalkFrame = 0;
        }
        unsigned char block[32768];
        int64_t blockStart = 0, blockFill = 0;
        int64_t frame = piece->WalkFrame;
        int64_t at = piece->WalkAt;
        while (!piece->Walked && frame <= upTo) {
            if (frame >= piece->Frames || at >= piece->End) {
                piece->Walked = true;
                break;
            }
            if (at + 4 > blockStart + blockFill) {
                const int64_t want = std::min<int64_t>(sizeof block, piece->End - at);
                if (want < 4 || !ReadAt(unpacker->Source, at, block, int32_t(want))) {
                    piece->Walked = true;
                    break;
                }
                blockStart = at;
                blockFill = want;
            }
            const unsigned char *p = &block[size_t(at - blockStart)];
            if (p[0] != 0xFF || (p[1] & 0xFE) != unpacker->PieceKind || (p[2] & 0x0C) != unpacker->PieceRate) {
                piece->Walked = true;
                break;
            }
            int size = FrameSizes[size_t((p[1] >> 1) & 15) << 7 | size_t(p[2] >> 1)];
            // Free format: the one size of the stream, and its padding.
            if (size == 0 && unpacker->FreeSize > 0 && (p[2] >> 4) == 0) {
                const bool layer1 = ((p[1] >> 1) & 3) == 3;
                size = unpacker->FreeSize + ((p[2] >> 1) & 1) * (layer1 ? 4 : 1);
            }
            if (size == 0) {
                piece->Walked = true;
                break;
            }
            if ((piece->FirstFrame + frame) % ScanIndexStep == 0)
                piece->Index.push_back(off_t(at));
            at += size;
            ++frame;
        }
        piece->WalkAt = at;
        piece->WalkFrame = frame;
    } catch (const std::bad_alloc &) {
        piece->Walked = true;
    }
}

namespace {

// The first frame of a piece that is an entry of its index.
int64_t FirstEntryOf(const TPiece &piece)
{
    return (piece.FirstFrame + ScanIndexStep - 1) / ScanIndexStep * ScanIndexStep;
}

// Frames a seek decodes on past the last entry of an index that ends
// early (damage the tags did not show): beyond, libmpg123's own seek is
// quicker than decoding, say, hours to the target.
constexpr int64_t MostFramesPastTheIndex = 16 * ScanIndexStep;

// The last entry of our index at or before the stream's frame want (a
// multiple of ScanIndexStep): its frame and byte offset. False where the
// index holds none but the stream's start, or none near enough.
bool EntryBefore(TUnpacker *unpacker, int64_t want, int64_t *frame, off_t *offset)
{
    if (unpacker->Pieces.empty() || unpacker->PassReaches) {
        if (unpacker->Index.size() < 2)
            return false;
        const size_t entry = std::min(size_t(want / unpacker->IndexStep), unpacker->Index.size() - 1);
        *frame = int64_t(entry) * unpacker->IndexStep;
        *offset = unpacker->Index[entry];
        return entry > 0 && want - *frame <= MostFramesPastTheIndex;
    }
    auto &pieces = unpacker->Pieces;
    auto piece = std::upper_bound(pieces.begin(), pieces.end(), want,
                                  [](int64_t f, const TPiece &p) { return f < p.FirstFrame; }) - 1;
    for (int64_t upTo = want - piece->FirstFrame;; upTo = INT64_MAX) {
        IndexPiece(unpacker, &*piece, upTo);
        if (!piece->Index.empty()) {
            const int64_t first = FirstEntryOf(*piece);
            const size_t entry = std::min(size_t((std::max(want, first) - first) / ScanIndexStep),
                                          piece->Index.size() - 1);
            *frame = first + int64_t(entry) * ScanIndexStep;
            *offset = piece->Index[entry];
            return *frame > 0 && want - *frame <= MostFramesPastTheIndex;
        }
        // No entry in this piece: the last of an earlier one.
        if (piece == pieces.begin())
            return false;
        --piece;
    }
}

// Entries a primed seek tries, each 16 frames before the last, to find the
// bit reservoir of its first frame.
constexpr int PrimedTries = 3;

// A seek on a handle that starts with a primer (see PrimeSeek) two frames
// before the target's; where it landed, -1 on an error, -2 where it cannot.
off_t PrimedSeek(TUnpacker *unpacker, int64_t to)
{
    if (unpacker->NotLayerIII)
        return -2;
    const int64_t spf = unpacker->SamplesPerFrame;
    const int64_t decoded = unpacker->Gapless.Decoded(to);
    const int64_t target = decoded / spf;
    TPrimedStart start;
    bool primed = false;
    int64_t want = (target - 3) / ScanIndexStep * ScanIndexStep;
    for (int k = 0; k < PrimedTries && want > 0 && !primed; ++k, want -= ScanIndexStep) {
        int64_t frame = 0;
        off_t offset = 0;
        if (!EntryBefore(unpacker, want, &frame, &offset))
            return -2;
        primed = PrimeSeek(unpacker, frame, offset, target, &start);
        if (unpacker->NotLayerIII)
            return -2;
    }
    if (!primed)
        return -2;
    if (OpenFresh(unpacker, start.Offset, std::move(start.Primer)) != MPG123_OK)
        return -1;
    unpacker->DecodedAt = start.Frame * spf;
    const off_t skip = off_t(decoded - start.Frame * spf);
    const off_t skipped = SkipByDecoding(unpacker, skip);
    if (skipped < 0)
        return -1;
    unpacker->DecodedAt += skipped;
    return off_t(to) - (skip - skipped);
}

} // namespace

// A seek on a fresh handle: it starts Preframes frames or more before the
// target's frame, at an entry of our index, and decodes up to the target.
// libmpg123's synthesis runs through a ring of 16 slots, one step a slot
// of 32 samples, and sums in an order that depends on where in the ring it
// stands; a handle that starts at a frame whose number is a multiple of 16
// stands where continuous play stands there, as long as no frame of its
// start is lost to a missing bit reservoir: in Layer III the primed seek
// (see PrimeSeek) makes sure of that and goes first. A handle opened in the
// middle of the stream cuts nothing: the samples it decodes are counted as
// the handle that plays from the start counts them, and the cut that one
// makes where a tagged track ends is made by CutAsFromTheStart. Near the
// start, the handle from the start decodes up to the target. Returns
// where it landed, -1 on an error, -2 where our index holds no entry.
off_t SeekByFrames(TUnpacker *unpacker, int64_t to)
{
    const int64_t spf = unpacker->SamplesPerFrame;
    const int64_t decoded = unpacker->Gapless.Decoded(to);
    const int64_t want = std::max<int64_t>(0, decoded / spf - unpacker->Preframes) / ScanIndexStep * ScanIndexStep;
    int64_t frame = 0;
    off_t offset = 0;
    if (want == 0) {
        if (OpenAtStart(unpacker) != MPG123_OK)
            return -1;
        const off_t skipped = SkipByDecoding(unpacker, off_t(to));
        return skipped < 0 ? -1 : skipped;
    }
    if (!EntryBefore(unpacker, want, &frame, &offset))
        return -2;
    if (const off_t landed = PrimedSeek(unpacker, to); landed != -2)
        return landed;
    // A free-format Layer II handle opened in the middle gives continuous
    // play's samples only when opened one frame past a multiple of 16 (its
    // synthesis comes round every 4 frames): it runs one frame ahead.
    if (unpacker->FreeLayerII) {
        unsigned char header[4];
        if (!ReadAt(unpacker->Source, offset, header, 4))
            return -1;
        offset += unpacker->FreeSize + ((header[2] >> 1) & 1);
        ++frame;
    }
    if (OpenFresh(unpacker, offset) != MPG123_OK)
        return -1;
    unpacker->DecodedAt = frame * spf;
    const off_t skip = off_t(decoded - frame * spf);
    const off_t skipped = SkipByDecoding(unpacker, skip);
    if (skipped < 0)
        return -1;
    unpacker->DecodedAt += skipped;
    return off_t(to) - (skip - skipped);
}

size_t CutAsFromTheStart(TUnpacker *unpacker, unsigned char *frames, size_t bytes)
{
    const size_t frameBytes = size_t(unpacker->FrameBytes);
    const TGapless &gapless = unpacker->Gapless;
    const int64_t from = unpacker->DecodedAt, count = int64_t(bytes / frameBytes);
    unpacker->DecodedAt += count;
    const int64_t cutFrom = std::max(from, gapless.CutAt), cutTo = std::min(from + count, gapless.Tagged);
    if (cutFrom >= cutTo)
        return bytes;
    memmove(frames + size_t(cutFrom - from) * frameBytes, frames + size_t(cutTo - from) * frameBytes,
            bytes - size_t(cutTo - from) * frameBytes);
    return bytes - size_t(cutTo - cutFrom) * frameBytes;
}

void TakePassIndex(TUnpacker *unpacker, int64_t to)
{
    const int64_t frame = unpacker->Gapless.Decoded(to) / unpacker->SamplesPerFrame;
    unpacker->PassReaches = unpacker->Pass->TakeUpTo(size_t(frame / ScanIndexStep), &unpacker->Index);
    // The handle from the start has it too, for libmpg123's own seek where
    // ours finds no entry; a handle in the middle is opened afresh first.
    mpg123_handle *handle = unpacker->Handle;
    if (handle && unpacker->Base == 0 && unpacker->Index.size() > unpacker->IndexHanded
        && mpg123_set_index(handle, unpacker->Index.data(), unpacker->IndexStep, unpacker->Index.size()) == MPG123_OK)
        unpacker->IndexHanded = unpacker->Index.size();
}

} // namespace unpacker
