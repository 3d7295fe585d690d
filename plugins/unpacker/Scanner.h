// The decoder's own scanner of MPEG audio: frame headers, the Xing/Info
// tag, the tags of a joined file's pieces, and the quick pass over a whole
// stream's headers. It reads through TBytes only and knows nothing of
// libmpg123 or of the reader, so that it can be tested on byte buffers.

#pragma once

#include <sys/types.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace unpacker {

// Where the scanner reads: the file through the reader in the plug-in, a
// buffer in its tests.
class TBytes {
public:
    // Exactly size bytes at offset; false on a short read or an error.
    virtual bool ReadAt(int64_t offset, unsigned char *to, int32_t size) = 0;

protected:
    ~TBytes() = default;
};

// Frames between two entries of the seek index: a seek parses at most this
// many headers beyond its entry.
constexpr int64_t ScanIndexStep = 16;

// What one pass over the stream's frames found.
struct TScan {
    int64_t Frames = 0;
    int64_t Samples = 0;  // at each frame's own rate
    long FirstRate = 0;
    long MaxRate = 0;
    int MaxChannels = 0;
    bool Mixed = false;  // some frame has another rate than the first
    std::vector<off_t> Index;  // byte offset of every IndexStep-th frame
    // Samples decoded before each of them, for the conversion of a Mixed
    // stream. The quick pass, which follows one rate only, leaves it empty:
    // before its entry k lie k * ScanIndexStep frames of that rate.
    std::vector<int64_t> IndexSamples;
    // Where each run of frames of one rate starts: frame samples and rate.
    std::vector<std::pair<int64_t, long>> Runs;

    int MinSize = INT32_MAX;  // bytes of the smallest frame, header included

    // Called once a frame over the whole file: the common frame, of the
    // rate of the one before and between index entries, only counts.
    bool Add(off_t offset, long rate, int channels, int samples, int size)
    {
        if (Frames % ScanIndexStep != 0 && rate == Runs.back().second) {
            MinSize = std::min(MinSize, size);
            MaxChannels = std::max(MaxChannels, channels);
            ++Frames;
            Samples += samples;
            return true;
        }
        return AddFirstOfKind(offset, rate, channels, samples, size);
    }

    // Kept out of line, so that Add stays small enough to be inlined.
    [[gnu::noinline]] bool AddFirstOfKind(off_t offset, long rate, int channels, int samples, int size);
};

// The Xing/Info tag of the frame that ends where the first audio frame
// begins: its frame count, and whether its byte count is that of the whole
// file (without an ID3v1 or APEv2 tag at the end). Joined files carry a tag
// per piece, each counting only its own.
struct TTag {
    bool Found = false;
    int64_t Frames = -1;
    bool CoversFile = false;
    int64_t At = -1;        // the tag's frame
    int64_t Bytes = -1;     // its byte count, from its frame on
    int64_t AudioEnd = -1;  // the file less an ID3v1 or APEv2 tag at its end
    bool Constant = false;  // "Info": one bit rate throughout
    bool Edited = false;    // its encoder's checksum does not match
    // Its frames fit into the bytes from its frame to AudioEnd (see
    // Plausible): none smaller than the smallest frame of its version,
    // layer and rate, nor larger than the largest, and of its one bit rate
    // where it says so. A count beyond that is a lie.
    bool CountFits = false;
};

// One piece of a file joined from tagged pieces, in the frames the handle
// that plays from the start decodes: the first piece from its first audio
// frame, each later one from its tag's frame, which plays there. Seeks fill
// its index as they need it (see IndexPiece).
struct TPiece {
    int64_t Offset, End;        // bytes
    int64_t FirstFrame, Frames;
    // Every frame in it whose number in the stream is a multiple of
    // ScanIndexStep.
    std::vector<off_t> Index;
    bool Walked = false;        // Index holds all it can
    int64_t WalkAt = -1;        // where the walk for Index goes on
    int64_t WalkFrame = 0;      // the frame there, from Offset
};

// The parts of a frame header that decide where the next frame starts.
struct THeader {
    int Version = 0;  // 0: MPEG-1, 1: MPEG-2, 2: MPEG-2.5
    int Layer = 0;
    long Rate = 0;
    int Channels = 0;
    int Size = 0;     // bytes, header included
    int Samples = 0;
    bool Crc = false;
};

// The bytes of a frame, header included, by the header bits that decide it:
// version and layer (bits 4 to 1 of the second byte), bit rate, rate and
// padding (bits 7 to 1 of the third). 0 where they make no header, and for
// free format, whose frame size only the next header tells.
extern const std::array<int16_t, 2048> FrameSizes;

// The four bytes at p as a frame header: false for what is no header, and
// for free format (see FrameSizes).
bool ParseHeader(const unsigned char *p, THeader *h);

// A free-format Layer III header whose frame is size bytes long: the one
// frame size of the stream, which no header tells.
bool ParseFreeHeader(const unsigned char *p, int size, THeader *h);

// The Xing/Info tag of the Layer III frame at frame, of which size bytes
// are at hand: false where it carries none, or no frame count.
bool ParseXing(const unsigned char *frame, size_t size, const THeader &h, TTag *tag);

// Whether a piece of bytes bytes can hold frames frames like the one of
// header p: of its bit rate where its tag says the rate is constant, else
// of any.
bool Plausible(const unsigned char *p, bool constant, int64_t frames, int64_t bytes);

// The offset of the frame count frames before the one at offset: each
// earlier frame is a header of the given layer and rate whose frame ends
// where the next begins. -1 where there is none.
int64_t FrameBefore(TBytes &file, int64_t offset, int64_t count, int layer, long rate);

// Reads the tag (see TTag) of the frame that ends at firstAudio.
TTag ReadTag(TBytes &file, int64_t firstAudio, int64_t fileSize);

// Whether the audio after the tag's frame ends in frames of the given layer
// and rate, the last ending exactly where the audio ends.
bool EndsInFrames(TBytes &file, const TTag &tag, int layer, long rate);

// The bytes of the tag that starts at p, of which size bytes are at hand:
// an ID3v2 tag, its footer included, or an ID3v1 tag. 0 where none starts
// there, or too little is at hand to tell.
int64_t TagSize(const unsigned char *p, size_t size);

// The pieces of a file joined from pieces that each keep their tag (see
// TPiece), when their tags chain from the first to the end of the audio.
bool ReadChain(TBytes &file, const TTag &tag, int64_t firstAudio, std::vector<TPiece> *pieces);

// Told of the seek index as a pass builds it.
class TIndexWatch {
public:
    // The entries so far, each time the pass reads on; false stops it.
    virtual bool Grown(const std::vector<off_t> &index) = 0;

protected:
    ~TIndexWatch() = default;
};

// The quick pass over the headers of a plain stream from firstAudio to the
// end, over the ID3 tags between joined pieces; false where the stream is
// not plain, or the watch stopped it.
bool WalkHeaders(TBytes &file, int64_t firstAudio, int64_t fileSize, TScan *scan, TIndexWatch *watch = nullptr);

} // namespace unpacker
