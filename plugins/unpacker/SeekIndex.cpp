// Seeks through our own index (see SeekIndex.h).

#include "SeekIndex.h"

#include "Handles.h"
#include "ReaderIo.h"

#include <algorithm>
#include <new>

namespace unpacker {

// Frames a seek decodes ahead of its target: enough to refill the Layer
// III bit reservoir, which reaches back up to 511 bytes of frame data in
// MPEG-1 and 255 in MPEG-2 and 2.5. Small frames draw on many of them:
// at 8 kbit/s and 24 kHz a frame carries 11 bytes.
long PreframesFor(const mpg123_frameinfo &first, int smallestFrame)
{
    if (first.layer != 3)
        return MinSeekPreframes;
    const bool mono = first.mode == MPG123_M_MONO;
    const int side = first.version == MPG123_1_0 ? (mono ? 17 : 32) : (mono ? 9 : 17);
    const int reservoir = first.version == MPG123_1_0 ? 511 : 255;
    const int carried = std::max(1, smallestFrame - 4 - side - 2);
    return std::max<long>(MinSeekPreframes, (reservoir + carried - 1) / carried + 2);
}

// Fills the index of a piece up to its frame upTo, walking its headers from
// its last entry; a seek decodes on from the entry before its target. A
// header missing where one should be (the file changed, or damage the tags
// did not show) ends the index there, and seeks past it decode further.
void IndexPiece(TUnpacker *unpacker, TPiece *piece, int64_t upTo)
{
    try {
        if (piece->Index.empty())
            piece->Index.push_back(off_t(piece->Offset));
        unsigned char block[32768];
        int64_t blockStart = 0, blockFill = 0;
        int64_t frame = int64_t(piece->Index.size() - 1) * ScanIndexStep;
        int64_t at = piece->Index.back();
        while (!piece->Walked && frame < upTo) {
            if (at + 4 > blockStart + blockFill) {
                const int64_t want = std::min<int64_t>(sizeof block, piece->End - at);
                if (want < 4 || !ReadAt(unpacker->Source, at, block, int32_t(want)))
                    break;
                blockStart = at;
                blockFill = want;
            }
            const unsigned char *p = &block[size_t(at - blockStart)];
            if (p[0] != 0xFF || (p[1] & 0xFE) != unpacker->PieceKind || (p[2] & 0x0C) != unpacker->PieceRate)
                break;
            const int size = FrameSizes[size_t((p[1] >> 1) & 15) << 7 | size_t(p[2] >> 1)];
            if (size == 0)
                break;
            at += size;
            ++frame;
            if (frame >= piece->Frames || at >= piece->End)
                break;
            if (frame % ScanIndexStep == 0)
                piece->Index.push_back(off_t(at));
        }
        piece->Walked = piece->Walked || frame < upTo;
    } catch (const std::bad_alloc &) {
        piece->Walked = true;
    }
}

// A seek in a stream of joined pieces, where libmpg123's own seeks lose
// count: a fresh handle starts Preframes frames or more before the
// target's frame, at an entry of our index, and decodes up to the target.
// It cuts nothing, so the samples it decodes are counted as the handle
// that plays from the start counts them, less the cuts that one makes.
// Returns where it landed, or -1.
off_t SeekByFrames(TUnpacker *unpacker, int64_t to)
{
    const int64_t spf = unpacker->SamplesPerFrame;
    const TGapless &gapless = unpacker->Gapless;
    const int64_t decoded = to + gapless.Begin + (to + gapless.Begin >= gapless.CutAt ? gapless.Cut : 0);
    int64_t frame = std::max<int64_t>(0, decoded / spf - unpacker->Preframes);
    off_t offset;
    if (!unpacker->Pieces.empty()) {
        auto &pieces = unpacker->Pieces;
        auto piece = std::upper_bound(pieces.begin(), pieces.end(), frame,
                                      [](int64_t f, const TPiece &p) { return f < p.FirstFrame; }) - 1;
        IndexPiece(unpacker, &*piece, frame - piece->FirstFrame);
        const size_t entry = std::min(size_t((frame - piece->FirstFrame) / ScanIndexStep), piece->Index.size() - 1);
        frame = piece->FirstFrame + int64_t(entry) * ScanIndexStep;
        offset = piece->Index[entry];
    } else {
        const size_t entry = std::min(size_t(frame / unpacker->IndexStep), unpacker->Index.size() - 1);
        frame = int64_t(entry) * unpacker->IndexStep;
        offset = unpacker->Index[entry];
    }
    if (OpenFresh(unpacker, offset) != MPG123_OK)
        return -1;
    const off_t skip = off_t(decoded - frame * spf);
    const off_t skipped = SkipByDecoding(unpacker, skip);
    return skipped < 0 ? -1 : off_t(to) - (skip - skipped);
}

void TakePassIndex(TUnpacker *unpacker, int64_t to)
{
    const int64_t frame = (to + unpacker->Gapless.Begin) / unpacker->SamplesPerFrame;
    unpacker->Pass->TakeUpTo(size_t(frame / ScanIndexStep), &unpacker->Index);
    mpg123_handle *handle = unpacker->Handle;
    if (handle && unpacker->Base == 0 && unpacker->Index.size() > unpacker->IndexHanded
        && mpg123_set_index(handle, unpacker->Index.data(), unpacker->IndexStep, unpacker->Index.size()) == MPG123_OK)
        unpacker->IndexHanded = unpacker->Index.size();
}

} // namespace unpacker
