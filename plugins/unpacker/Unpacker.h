// The decoder's instance behind a record: the stream's handle, its format,
// length and place, its seek index and its rate converter.

#pragma once

#include "Gapless.h"
#include "IndexPass.h"
#include "Scanner.h"
#include "Tags.h"

#include <tonepath/plugin.h>

#include <mpg123.h>
#include <soxr.h>

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace unpacker {

// Frames a seek decodes ahead of its target at the least (see
// PreframesFor).
constexpr long MinSeekPreframes = 8;

struct TUnpacker {
    TPluginRecord *Source = nullptr;
    mpg123_handle *Handle = nullptr;
    TPluginFormat Format{};
    int64_t Length = 0;    // frames
    int64_t Position = 0;  // next frame ChainRead delivers
    int64_t Unit = 1;      // frames of a position unit
    long Preframes = MinSeekPreframes;
    int FrameBytes = 0;
    bool SourceFailed = false;  // the reader reported an error of its own
    bool SourceEnded = false;   // the reader hit the end of the file
    TGapless Gapless{};
    int SamplesPerFrame = 0;
    bool SeekByIndex = false;   // seeks through our own index (see SeekByFrames)
    // Index holds the stream's first frame: libmpg123 may have it.
    bool IndexFromStart = true;
    // The first audio frame, where the tag before it lies (see OpenAtStart);
    // where that frame's place is not known, the tag is hidden instead.
    int64_t AudioStart = 0;
    bool HideTag = false;
    int FreeSize = 0;           // bytes of an unpadded free-format frame
    bool FreeLayerII = false;   // free-format Layer II (see SeekByFrames)
    bool NotLayerIII = false;   // seeks go without a primer (see PrimeSeek)
    // The handle sees the file from this byte on: a seek by our index opens
    // a handle at a frame in the middle.
    int64_t Base = 0;
    // What the handle reads before the stream's bytes from Base on (see
    // PrimeSeek), and how much of it it has read.
    std::vector<unsigned char> Primer;
    size_t PrimerAt = 0;
    // Written once in OpenStream before Opened becomes nonzero, read-only
    // afterwards: the window's thread may read it while the worker decodes.
    char InfoText[128] = "";
    // Written in OpenStream like InfoText, fixed afterwards.
    TStreamTags Tags;
    // The scan's seek index, handed to the playback handle.
    std::vector<off_t> Index;
    off_t IndexStep = 1;
    size_t IndexHanded = 0;  // entries the playback handle has of it
    // Where the length came from the tag: the pass that builds Index, and
    // whether it has reached the target of the seek under way; where it
    // has not, the seek walks the stream as one piece (see IndexPiece).
    std::unique_ptr<TIndexPass> Pass;
    bool PassReaches = false;
    // The pieces of a joined file whose tags chain (see ReadChain); its
    // seeks go through their indexes instead of Index.
    std::vector<TPiece> Pieces;
    unsigned char PieceKind = 0, PieceRate = 0;  // header bits every frame shares

    // A stream whose rate changes (see ConvertedRead): each run of one rate
    // is a segment, converted to the output rate with libsoxr unless it has
    // it. Counts are in frames: decoded by libmpg123, delivered of them
    // after the gapless cuts, and put out after conversion.
    struct TSegment {
        int64_t Decoded, DecodedEnd;
        long Rate;
        int64_t Delivered, DeliveredEnd;
        int64_t Out, OutEnd;
    };
    bool Converting = false;
    std::vector<TSegment> Segments;
    std::vector<int64_t> IndexSamples;
    size_t Segment = 0;        // the segment being read
    // The next frame the handle decodes, as the handle from the start
    // counts them: of the converted stream, or of a handle opened in the
    // middle (see CutAsFromTheStart).
    int64_t DecodedAt = 0;
    int64_t SegmentOut = 0;    // frames of the segment put out or pending
    int64_t Drop = 0;          // pending frames a seek still skips
    bool Flushed = false;      // the resampler has given its last frames
    soxr_t Resampler = nullptr;
    std::vector<int16_t> Pending;
    size_t PendingAt = 0;      // in samples

    ~TUnpacker()
    {
        if (Handle)
            mpg123_delete(Handle);  // closes the stream as well
        if (Resampler)
            soxr_delete(Resampler);
    }
};

inline TUnpacker *Of(TPluginRecord *self) { return static_cast<TUnpacker *>(self->Instance); }

} // namespace unpacker
