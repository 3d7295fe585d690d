// The scanner (see Scanner.h): frame headers, tags, the chain of a joined
// file's pieces and the quick pass, over TBytes.

#include "Scanner.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstring>
#include <new>

namespace unpacker {

bool TScan::AddFirstOfKind(off_t offset, long rate, int channels, int samples, int size)
{
    MinSize = std::min(MinSize, size);
    if (Frames == 0) {
        FirstRate = rate;
    } else if (rate != FirstRate) {
        Mixed = true;
    }
    MaxRate = std::max(MaxRate, rate);
    MaxChannels = std::max(MaxChannels, channels);
    try {
        if (Runs.empty() || Runs.back().second != rate)
            Runs.emplace_back(Samples, rate);
        if (Frames % ScanIndexStep == 0) {
            Index.push_back(offset);
            IndexSamples.push_back(Samples);
        }
    } catch (const std::bad_alloc &) {
        return false;
    }
    ++Frames;
    Samples += samples;
    return true;
}

namespace {

constexpr long HeaderRates[3] = {44100, 48000, 32000};

} // namespace

// The bytes of a frame, header included, by the header bits that decide it:
// version and layer (bits 4 to 1 of the second byte), bit rate, rate and
// padding (bits 7 to 1 of the third). 0 where they make no header, and for
// free format, whose frame size only the next header tells. Made at
// compile time: the quick pass looks a size up for every frame of a file.
constexpr std::array<int16_t, 2048> FrameSizes = [] {
    constexpr short Kbits[2][3][16] = {
        {{0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448, 0},
         {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384, 0},
         {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 0}},
        {{0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256, 0},
         {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0},
         {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0}},
    };
    std::array<int16_t, 2048> sizes{};
    for (int key = 0; key < 2048; ++key) {
        const int versionBits = key >> 9, layerBits = (key >> 7) & 3;
        const int bitrateIndex = (key >> 3) & 15, rateIndex = (key >> 1) & 3, padding = key & 1;
        if (versionBits == 1 || layerBits == 0 || bitrateIndex == 0 || bitrateIndex == 15 || rateIndex == 3)
            continue;
        const int version = versionBits == 3 ? 0 : versionBits == 2 ? 1 : 2;
        const int layer = 4 - layerBits;
        const long rate = HeaderRates[rateIndex] >> version;
        const long bitrate = long(Kbits[version ? 1 : 0][layer - 1][bitrateIndex]) * 1000;
        long size;
        if (layer == 1)
            size = (12 * bitrate / rate + padding) * 4;
        else
            size = (layer == 3 && version != 0 ? 72 : 144) * bitrate / rate + padding;
        sizes[size_t(key)] = int16_t(size > 4 ? size : 0);
    }
    return sizes;
}();

// False for what is no header, and for free format (see FrameSizes).
bool ParseHeader(const unsigned char *p, THeader *h)
{
    if (p[0] != 0xFF || (p[1] & 0xE0) != 0xE0)
        return false;
    const int size = FrameSizes[size_t((p[1] >> 1) & 15) << 7 | size_t(p[2] >> 1)];
    if (size == 0)
        return false;
    const int versionBits = (p[1] >> 3) & 3;
    h->Version = versionBits == 3 ? 0 : versionBits == 2 ? 1 : 2;
    h->Layer = 4 - ((p[1] >> 1) & 3);
    h->Rate = HeaderRates[(p[2] >> 2) & 3] >> h->Version;
    h->Channels = (p[3] >> 6) == 3 ? 1 : 2;
    h->Crc = !(p[1] & 1);
    h->Size = size;
    h->Samples = h->Layer == 1 ? 384 : h->Layer == 3 && h->Version != 0 ? 576 : 1152;
    return true;
}

// A free-format Layer III header whose frame is size bytes long: the one
// frame size of the stream, which no header tells.
bool ParseFreeHeader(const unsigned char *p, int size, THeader *h)
{
    const int versionBits = (p[1] >> 3) & 3;
    if (p[0] != 0xFF || (p[1] & 0xE0) != 0xE0 || versionBits == 1 || ((p[1] >> 1) & 3) != 1 || (p[2] >> 4) != 0
        || ((p[2] >> 2) & 3) == 3 || size < 24)
        return false;
    h->Version = versionBits == 3 ? 0 : versionBits == 2 ? 1 : 2;
    h->Layer = 3;
    h->Rate = HeaderRates[(p[2] >> 2) & 3] >> h->Version;
    h->Channels = (p[3] >> 6) == 3 ? 1 : 2;
    h->Crc = !(p[1] & 1);
    h->Size = size;
    h->Samples = h->Version != 0 ? 576 : 1152;
    return true;
}

// The offset of the frame count frames before the one at offset: each
// earlier frame is a header of the given layer and rate whose frame ends
// where the next begins. -1 where there is none.
int64_t FrameBefore(TBytes &file, int64_t offset, int64_t count, int layer, long rate)
{
    unsigned char window[4096];
    while (count-- > 0) {
        const int64_t from = std::max<int64_t>(0, offset - int64_t(sizeof window));
        const int32_t size = int32_t(offset - from);
        if (size < 4 || !file.ReadAt(from, window, size))
            return -1;
        int64_t found = -1;
        for (int32_t at = size - 4; at >= 0 && found < 0; --at) {
            THeader h;
            if (ParseHeader(&window[at], &h) && h.Layer == layer && h.Rate == rate
                && at + h.Size == size)
                found = from + at;
        }
        if (found < 0)
            return -1;
        offset = found;
    }
    return offset;
}


// The Xing/Info tag of the Layer III frame at frame, of which size bytes
// are at hand: false where it carries none, or no frame count.
bool ParseXing(const unsigned char *frame, size_t size, const THeader &h, TTag *tag)
{
    const size_t side = h.Version == 0 ? (h.Channels == 1 ? 17 : 32) : (h.Channels == 1 ? 9 : 17);
    // Encoders write the tag right after the side information as if no
    // CRC came before it, even where one does; some count the CRC.
    const auto tagAt = [&](size_t i) {
        return i + 16 <= size && (memcmp(&frame[i], "Xing", 4) == 0 || memcmp(&frame[i], "Info", 4) == 0);
    };
    size_t at = 4 + side;
    if (h.Crc && !tagAt(at))
        at += 2;
    if (h.Layer != 3 || !tagAt(at))
        return false;
    auto word = [&](size_t i) {
        return uint32_t(frame[i]) << 24 | uint32_t(frame[i + 1]) << 16 | uint32_t(frame[i + 2]) << 8 | frame[i + 3];
    };
    const uint32_t flags = word(at + 4);
    size_t field = at + 8;
    tag->Found = true;
    tag->Constant = frame[at] == 'I';
    if (flags & 1) {
        tag->Frames = word(field);
        field += 4;
    }
    if ((flags & 2) && field + 4 <= size)
        tag->Bytes = word(field);
    // An encoder's extension after the fields ends in a CRC-16 of the frame
    // up to it: a tag edited since shows there.
    const size_t extension = field + ((flags & 2) ? 4 : 0) + ((flags & 4) ? 100 : 0) + ((flags & 8) ? 4 : 0);
    if (extension + 36 <= size && std::all_of(&frame[extension], &frame[extension + 4], [](unsigned char c) {
            return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
        })) {
        unsigned crc = 0;
        for (size_t i = 0; i < extension + 34; ++i) {
            crc ^= frame[i];
            for (int bit = 0; bit < 8; ++bit)
                crc = crc & 1 ? (crc >> 1) ^ 0xA001 : crc >> 1;
        }
        tag->Edited = crc != (unsigned(frame[extension + 34]) << 8 | frame[extension + 35]);
    }
    return tag->Frames >= 0;
}

// Whether a piece of bytes bytes can hold frames frames like the one of
// header p: of its bit rate where its tag says the rate is constant, else
// of any. A count that lies by more than the padding allows shows here.
bool Plausible(const unsigned char *p, bool constant, int64_t frames, int64_t bytes)
{
    const size_t key = size_t((p[1] >> 1) & 15) << 7 | size_t(p[2] >> 1 & 0x7E);
    int lo = INT32_MAX, hi = 0;
    for (size_t bitrate = 1; bitrate < 15; ++bitrate) {
        const size_t k = constant ? key : (key & ~size_t(0x78)) | bitrate << 3;
        if (FrameSizes[k] == 0)
            continue;
        lo = std::min<int>(lo, FrameSizes[k]);
        hi = std::max<int>(hi, FrameSizes[k | 1]);
    }
    return frames > 0 && lo <= hi && frames * lo <= bytes && bytes <= frames * hi;
}

// Reads the tag (see TTag) of the frame that ends at firstAudio.
TTag ReadTag(TBytes &file, int64_t firstAudio, int64_t fileSize)
{
    TTag tag;
    const int64_t from = std::max<int64_t>(0, firstAudio - 4096);
    std::vector<unsigned char> bytes(size_t(firstAudio - from));
    if (bytes.size() < 4 || !file.ReadAt(from, bytes.data(), int32_t(bytes.size())))
        return tag;
    for (size_t at = bytes.size() - 4; at-- > 0;) {
        THeader h;
        // In free format the tag's frame is as long as every other one: it
        // ends where the audio begins, wherever it starts.
        const bool free = ParseFreeHeader(&bytes[at], int(bytes.size() - at), &h);
        if (!free
            && (!ParseHeader(&bytes[at], &h) || h.Layer != 3 || int64_t(at) + h.Size != int64_t(bytes.size())))
            continue;
        TTag found;
        ParseXing(&bytes[at], bytes.size() - at, h, &found);
        if (!found.Found)
            continue;
        tag = found;
        tag.At = from + int64_t(at);
        int64_t rest = fileSize - tag.At;
        unsigned char tail[128];
        if (fileSize >= 128 && file.ReadAt(fileSize - 128, tail, 128) && memcmp(tail, "TAG", 3) == 0)
            rest -= 128;
        unsigned char footer[32];
        if (rest > 32 && file.ReadAt(tag.At + rest - 32, footer, 32) && memcmp(footer, "APETAGEX", 8) == 0) {
            const int64_t apeSize = int64_t(footer[12]) | int64_t(footer[13]) << 8 | int64_t(footer[14]) << 16
                                    | int64_t(footer[15]) << 24;
            const bool hasHeader = footer[23] & 0x80;
            rest -= apeSize + (hasHeader ? 32 : 0);
        }
        tag.AudioEnd = tag.At + rest;
        tag.CoversFile = tag.Bytes >= 0 && tag.Bytes == rest;
        // The tag's own frame is one more than it counts; free-format frames
        // differ by the padding byte at most.
        tag.CountFits = free ? tag.Frames >= 0 && (tag.Frames + 1) * (h.Size - 1) <= rest
                                   && rest <= (tag.Frames + 1) * (h.Size + 1)
                             : Plausible(&bytes[at], tag.Constant, tag.Frames + 1, rest);
        return tag;
    }
    return tag;
}

// Frames that must end the audio back to back, the last where it ends, for
// a tag's count of the whole file to be taken (see EndsInFrames).
constexpr int64_t EndFrames = 3;

// Whether the audio after the tag's frame ends in EndFrames frames like
// the first, the last ending exactly where the audio ends. A tag over a
// file cut short, or padded out with junk or zeros, shows here: seeks
// into what it claims would chase frames that are not there.
bool EndsInFrames(TBytes &file, const TTag &tag, int layer, long rate)
{
    return FrameBefore(file, tag.AudioEnd, EndFrames, layer, rate) > tag.At;
}

// See Scanner.h: ID3v2 carries its body's size in seven bits a byte.
int64_t TagSize(const unsigned char *p, size_t size)
{
    if (size >= 10 && memcmp(p, "ID3", 3) == 0 && p[3] >= 2 && p[3] <= 4 && p[4] != 0xFF
        && ((p[6] | p[7] | p[8] | p[9]) & 0x80) == 0) {
        const int64_t body = int64_t(p[6]) << 21 | int64_t(p[7]) << 14 | int64_t(p[8]) << 7 | int64_t(p[9]);
        return 10 + body + (p[3] == 4 && (p[5] & 0x10) ? 10 : 0);
    }
    return size >= 3 && memcmp(p, "TAG", 3) == 0 ? 128 : 0;
}

namespace {

// Bytes of the file read in blocks, and looked at through a window that
// each call moves forward.
class TBlockReader {
public:
    TBlockReader(TBytes &file, int64_t end, unsigned char *block, int64_t blockSize)
        : File(file), End(end), Block(block), BlockSize(blockSize)
    {
    }
    // At least min(want, End - at) bytes from at, with *size set to what
    // is at hand; null on a read error or at the end.
    const unsigned char *At(int64_t at, int64_t want, int64_t *size)
    {
        if (at >= End)
            return nullptr;
        want = std::min(want, End - at);
        if (at < Start || at + want > Start + Fill) {
            Fill = std::min(BlockSize, End - at);
            Start = at;
            if (!File.ReadAt(at, Block, int32_t(Fill))) {
                Fill = 0;
                return nullptr;
            }
        }
        *size = Start + Fill - at;
        return &Block[size_t(at - Start)];
    }

private:
    TBytes &File;
    int64_t End;
    unsigned char *Block;
    int64_t BlockSize;
    int64_t Start = 0, Fill = 0;
};

// Where the next piece's frame starts: at, past the tags (see TagSize)
// that lie there.
int64_t PastTags(TBlockReader &reader, int64_t at)
{
    for (;;) {
        int64_t size = 0;
        const unsigned char *p = reader.At(at, 10, &size);
        const int64_t tag = p ? TagSize(p, size_t(size)) : 0;
        if (tag == 0)
            return at;
        at += tag;
    }
}

} // namespace

// A file joined from pieces that each keep their tag (see TPiece): from the
// first piece's tag each byte count leads exactly to the next piece's
// tagged frame, of the first one's version, layer, rate and channels, past
// the ID3 tags that each piece may carry before and after it, and the last
// ends where the audio ends. Only a few bytes of each piece are read. False
// where anything does not fit; the file is walked instead.
bool ReadChain(TBytes &file, const TTag &tag, int64_t firstAudio, std::vector<TPiece> *pieces)
{
    unsigned char first[4];
    THeader like;
    if (!tag.Found || tag.Frames <= 0 || tag.At < 0 || tag.At + tag.Bytes <= firstAudio || tag.CoversFile || tag.Edited
        || !file.ReadAt(firstAudio, first, 4) || !ParseHeader(first, &like) || like.Layer != 3)
        return false;
    unsigned char header[4];
    if (!file.ReadAt(tag.At, header, 4) || !Plausible(header, tag.Constant, tag.Frames + 1, tag.Bytes))
        return false;
    std::vector<TPiece> found;
    int64_t at = 0;  // where the next piece starts, past its tags
    try {
        // Read in blocks that our reader passes straight through: a small
        // read would fill its whole read-ahead for each piece.
        constexpr int64_t Block = 64 << 10, FrameRoom = 2048;
        std::vector<unsigned char> block{};
        block.resize(size_t(Block));
        TBlockReader reader(file, tag.AudioEnd, block.data(), Block);
        found.push_back({firstAudio, tag.At + tag.Bytes, 0, tag.Frames, {}});
        for (at = PastTags(reader, found.back().End); at < tag.AudioEnd; at = PastTags(reader, found.back().End)) {
            int64_t size = 0;
            const unsigned char *frame = reader.At(at, FrameRoom, &size);
            THeader h;
            TTag piece;
            if (!frame || size < 4 || !ParseHeader(frame, &h)
                || (frame[1] & 0xFE) != (first[1] & 0xFE) || (frame[2] & 0x0C) != (first[2] & 0x0C)
                || h.Channels != like.Channels || !ParseXing(frame, size_t(std::min(size, FrameRoom)), h, &piece)
                || piece.Edited || piece.Bytes <= h.Size
                || !Plausible(frame, piece.Constant, piece.Frames + 1, piece.Bytes))
                return false;
            // Past the first piece a tag's frame plays as one more frame.
            found.push_back({at, at + piece.Bytes, found.back().FirstFrame + found.back().Frames, piece.Frames + 1, {}});
        }
    } catch (const std::bad_alloc &) {
        return false;
    }
    if (at != tag.AudioEnd)
        return false;
    *pieces = std::move(found);
    return true;
}

namespace {

// The header bits that decide a frame's size and channels: version and
// layer, bit rate, rate and padding, and the mode; the CRC bit and the
// rest are left out. As the bytes lie in memory, read as one word.
constexpr uint32_t SizeBits(const unsigned char *p)
{
    return uint32_t(p[0]) | uint32_t(p[1] & 0xFE) << 8 | uint32_t(p[2] & 0xFE) << 16 | uint32_t(p[3] & 0xC0) << 24;
}

uint32_t SizeBitsOfWord(uint32_t word)
{
    return word & 0xC0FEFEFFu;
}

uint32_t WordAt(const unsigned char *p)
{
    uint32_t word;
    memcpy(&word, p, 4);
    return word;
}

// The bytes the quick pass reads at a time. Large, for few reads: each
// costs the reader a look at the file's size and the system a lookup in
// its cache, and in the open of a 30-hour stream of small frames 1 MiB
// took 10 % less time than 256 KiB. But each block's pages are made
// afresh, at about 1.5 us each: 1 MiB pays for itself past some 20 MiB
// of stream, and a short stream's open took 0.3 ms longer with it. The
// background pass, which no open waits for, always reads 1 MiB: on a slow
// disk each of its reads is a request of its own, and 256 KiB made twice
// the requests of playing the file. Never more than the stream holds, in
// whole pages.
constexpr int32_t SmallPassBlock = 256 << 10, LargePassBlock = 1 << 20;
constexpr int64_t LargeStream = 32 << 20;

int32_t PassBlockFor(int64_t bytes, bool background)
{
    const int32_t size = background || bytes >= LargeStream ? LargePassBlock : SmallPassBlock;
    return int32_t(std::min<int64_t>(size, (bytes + 4095) / 4096 * 4096));
}

// A block of the pass's: a mapping of its own, not the heap. Once a block
// this large has been freed, the C library serves the next from its heap
// and keeps twice its size of the heap's top, so opens would leave their
// pages with the program and fragment the heap around the hole. Unmapped,
// the pages go back at once; populated at once, they cost no fault each.
struct TPassBlock {
    explicit TPassBlock(int32_t size)
        : Size(size),
          Data(static_cast<unsigned char *>(
              mmap(nullptr, size_t(size), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_POPULATE, -1, 0)))
    {
    }
    ~TPassBlock()
    {
        if (Data != MAP_FAILED)
            munmap(Data, size_t(Size));
    }
    TPassBlock(const TPassBlock &) = delete;
    TPassBlock &operator=(const TPassBlock &) = delete;

    const int32_t Size;
    unsigned char *const Data;
};

// Whether the ScanIndexStep headers after the one at p, size bytes apart,
// all have the size bits known. A bit is the same in every word where the
// words' AND and OR both agree with it: two operations a header, none
// waiting for the one before, and the mask once for the whole step.
bool StepAlike(const unsigned char *p, int64_t size, uint32_t known)
{
    static_assert(ScanIndexStep % 4 == 0);
    uint32_t any = 0, every = ~0u;
    const unsigned char *q = p + size;
    for (int64_t k = 0; k < ScanIndexStep; k += 4, q += 4 * size) {
        const uint32_t a = WordAt(q), b = WordAt(q + size), c = WordAt(q + 2 * size), d = WordAt(q + 3 * size);
        any |= (a | b) | (c | d);
        every &= (a & b) & (c & d);
    }
    return SizeBitsOfWord((any ^ known) | (every ^ known)) == 0;
}

} // namespace

// The quick pass: frame headers only, read in large blocks. It follows a
// stream whose frames lie back to back in one format from firstAudio to the
// end, stepping over the ID3 tags of the pieces a file may be joined from
// and the ID3v1 tag at its end, and gives up on anything else, for
// libmpg123's own walk to judge: junk, damage, free format, a format
// change, a cut. Out of line: its loop runs once a frame over the whole
// file, and keeps its counts in registers better on its own than inside
// OpenStream.
[[gnu::noinline]] bool WalkHeaders(TBytes &file, int64_t firstAudio, int64_t fileSize, TScan *scan,
                                   TIndexWatch *watch)
{
    unsigned char head[4];
    THeader first;
    if (fileSize - firstAudio < 4 || !file.ReadAt(firstAudio, head, 4) || !ParseHeader(head, &first))
        return false;
    TPassBlock block(PassBlockFor(fileSize - firstAudio, watch != nullptr));
    if (block.Data == MAP_FAILED)
        return false;
    // Every frame has the version, layer and rate of the first, so the
    // scan's counts are kept here and handed over at the end: one run of
    // one rate, the same samples in every frame.
    const unsigned char kind = head[1] & 0xFE, rateBits = head[2] & 0x0C;
    uint32_t known = SizeBits(head);  // of the last frame whose size was looked up
    int knownSize = first.Size;
    int minSize = first.Size, maxChannels = first.Channels;
    int64_t frames = 0;
    int64_t at = firstAudio, blockStart = 0, blockEnd = 0;
    // The offsets only: the samples before an entry follow from its
    // number, and a second array as long would touch as many fresh pages
    // again, a fault each, in a stream of small frames.
    std::vector<off_t> index;
    try {
        // Room for the index of a stream of the first frame's bit rate.
        const size_t entries = size_t((fileSize - at) / first.Size / ScanIndexStep + 2);
        index.reserve(entries);
        for (;;) {
            // A header, or the ten bytes that tell an ID3v2 tag, at hand.
            if (at + 10 > blockEnd && blockEnd < fileSize) {
                const int64_t want = std::min<int64_t>(block.Size, fileSize - at);
                if ((watch && !watch->Grown(index)) || !file.ReadAt(at, block.Data, int32_t(want)))
                    return false;
                blockStart = at;
                blockEnd = at + want;
            }
            // The common frame, of the bits of the one before: a load, a
            // compare and an add. From an index entry on, the headers of
            // a whole step at once, none waiting for the one before.
            const unsigned char *const base = block.Data - blockStart;
            while (at + 4 <= blockEnd && SizeBitsOfWord(WordAt(base + at)) == known) {
                if (frames % ScanIndexStep == 0) {
                    index.push_back(off_t(at));
                    const int64_t step = ScanIndexStep * knownSize;
                    // The step's frames and the first of the next.
                    while (at + step + 4 <= blockEnd && StepAlike(base + at, knownSize, known)) {
                        at += step;
                        frames += ScanIndexStep;
                        index.push_back(off_t(at));
                    }
                }
                at += knownSize;
                ++frames;
            }
            if (at >= fileSize)
                break;
            if (at + 10 > blockEnd && blockEnd < fileSize)
                continue;  // the block ends here: read on
            if (at + 4 > blockEnd)
                break;
            const unsigned char *p = base + at;
            if (p[0] == 0xFF && (p[1] & 0xFE) == kind && (p[2] & 0x0C) == rateBits
                && FrameSizes[size_t((p[1] >> 1) & 15) << 7 | size_t(p[2] >> 1)] != 0) {
                // Another bit rate, padding or mode.
                known = SizeBits(p);
                knownSize = FrameSizes[size_t((p[1] >> 1) & 15) << 7 | size_t(p[2] >> 1)];
                minSize = std::min(minSize, knownSize);
                maxChannels = std::max(maxChannels, (p[3] >> 6) == 3 ? 1 : 2);
                continue;
            }
            const int64_t tag = TagSize(p, size_t(blockEnd - at));
            if (tag == 0)
                break;
            at += tag;
        }
        // To the end: not past it, nor short of it.
        if (at != fileSize)
            return false;
        scan->Runs.assign(1, {0, first.Rate});
    } catch (const std::bad_alloc &) {
        return false;
    }
    scan->Frames = frames;
    scan->Samples = frames * first.Samples;
    scan->FirstRate = scan->MaxRate = first.Rate;
    scan->MaxChannels = maxChannels;
    scan->Mixed = false;
    scan->MinSize = minSize;
    scan->Index = std::move(index);
    scan->IndexSamples.clear();
    return true;
}

} // namespace unpacker
