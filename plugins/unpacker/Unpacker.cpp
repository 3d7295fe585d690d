// Unpacker: the decoder of our chain. libmpg123 reads through the reader
// record (Source) and delivers signed 16-bit interleaved PCM in one format
// for the whole stream, with an exact length and seeks to the exact frame.
//
// OpenStream runs on the window's thread, so it reads the file once at
// most: not at all past the first frames where a LAME/Xing/Info tag counts
// the whole file, only each piece's first frame where the tags of a joined
// file's pieces chain to its end, else one quick pass over the frame
// headers (libmpg123's own walk where the headers are not plain: damage,
// free format). Parts of another rate are converted with libsoxr; a stream
// too long for 32-bit positions counts in units of several frames (see the
// interface header).
//
// libmpg123 1.27 and later need no mpg123_init, so none is called: the
// library keeps no process-wide state we would have to set up.

#include "Tags.h"

#include <tonepath/plugin.h>

#include <mpg123.h>
#include <soxr.h>

#include <dlfcn.h>
#include <sys/mman.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

namespace {

// ErrorCode holds either a libmpg123 error code (positive) or one of ours
// (negative); GetErrorText maps it to static text, which stays valid after
// a failed OpenStream freed the instance.
enum : TPluginWord {
    NotMpeg = -1,
    NoMemory = -2,
    NotOpen = -3,
    TooLong = -4,
    FormatChanged = -5,
    DecoderFailed = -6,
    ResamplerFailed = -7,
};

const char *OwnErrorText(TPluginWord code)
{
    switch (code) {
    case NotMpeg: return "Not an MPEG audio stream";
    case NoMemory: return "Out of memory";
    case NotOpen: return "No stream is open";
    case TooLong: return "The stream is too long to play";
    case FormatChanged: return "The decoder could not keep the output format";
    case ResamplerFailed: return "The sample-rate converter failed";
    default: return "Decoder error";
    }
}

// Frames that must follow one another without a gap before a stream counts
// as MPEG audio: random bytes hold a plausible frame header now and then,
// but practically never a run of them, each exactly where the last ends.
constexpr int ProbeFrames = 4;

// Frames a seek decodes ahead of its target at the least (see
// PreframesFor).
constexpr long MinSeekPreframes = 8;

// The samples by which libmpg123's Layer III synthesis lags, which its
// gapless cut adds to the encoder's delay and takes off its padding.
constexpr int64_t DecoderDelay = 529;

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
    std::vector<off_t> Index;   // every ScanIndexStep-th frame from Offset
    bool Walked = false;        // Index holds all it can
};

// What a gapless handle cuts from the samples it decodes: the encoder
// delay and libmpg123's own decoder delay at the start, and the tag's
// padding less that delay where the tagged track ends. A stream that goes
// on past the tagged track (joined files, chance frames in a damaged tail)
// plays on whole after that cut; one shorter than the tag says stops where
// its frames end.
struct TGapless {
    int64_t Begin = 0;
    int64_t Cut = 0;
    int64_t CutAt = INT64_MAX;  // in samples decoded
    int64_t Tagged = INT64_MAX; // samples of the tagged track

    TGapless() = default;
    TGapless(const TTag &tag, long encoderDelay, long encoderPadding, int samplesPerFrame)
    {
        // libmpg123 cuts nothing where the count is 0.
        if (!tag.Found || tag.Frames <= 0 || encoderDelay < 0 || encoderPadding < 0)
            return;
        Begin = encoderDelay + DecoderDelay;
        Tagged = tag.Frames * samplesPerFrame;
        Cut = std::max<int64_t>(0, encoderPadding - DecoderDelay);
        CutAt = Tagged - Cut;
    }

    // The decoded sample that is delivered as the given one.
    int64_t Decoded(int64_t delivered) const
    {
        const int64_t at = delivered + Begin;
        return at < CutAt ? at : at + Cut;
    }

    // Whether the decoded sample at is cut.
    bool IsCut(int64_t at) const { return at < Begin || (at >= CutAt && at < Tagged); }

    // Samples delivered of samples decoded.
    int64_t Length(int64_t decoded) const
    {
        const int64_t after = Tagged == INT64_MAX ? 0 : std::max<int64_t>(0, decoded - Tagged);
        return std::max<int64_t>(0, std::min(decoded, CutAt) + after - Begin);
    }
};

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
    // The handle sees the file from this byte on: a seek by our index opens
    // a handle at a frame in the middle.
    int64_t Base = 0;
    // Written once in OpenStream before Opened becomes nonzero, read-only
    // afterwards: the window's thread may read it while the worker decodes.
    char InfoText[128] = "";
    // Written in OpenStream like InfoText, fixed afterwards.
    unpacker::TStreamTags Tags;
    // The scan's seek index, handed to the playback handle.
    std::vector<off_t> Index;
    off_t IndexStep = 1;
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
    int64_t DecodedAt = 0;     // the next frame the handle decodes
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

TUnpacker *Of(TPluginRecord *self) { return static_cast<TUnpacker *>(self->Instance); }

void SetError(TPluginRecord *self, TPluginWord code)
{
    self->ErrorCode = code;
}

void SetMpgError(TPluginRecord *self, int code)
{
    SetError(self, code > 0 ? TPluginWord(code) : DecoderFailed);
}

void SetHandleError(TPluginRecord *self, mpg123_handle *handle)
{
    SetMpgError(self, handle ? mpg123_errcode(handle) : MPG123_ERR);
}

mpg123_ssize_t ReadCallback(void *io, void *buffer, size_t size)
{
    auto *unpacker = static_cast<TUnpacker *>(io);
    TPluginRecord *source = unpacker->Source;
    int32_t want = size > size_t(INT32_MAX) ? INT32_MAX : int32_t(size);
    int32_t got = source->ChainRead(source, buffer, want);
    if (got < 0) {
        unpacker->SourceFailed = true;
        return -1;
    }
    if (got == 0 && want > 0)
        unpacker->SourceEnded = true;
    return got;
}

off_t SeekCallback(void *io, off_t offset, int whence)
{
    auto *unpacker = static_cast<TUnpacker *>(io);
    TPluginRecord *source = unpacker->Source;
    const int64_t base = unpacker->Base;
    int64_t result = source->ChainSeek(source, int64_t(offset) + (whence == SEEK_SET ? base : 0), whence);
    if (result < 0) {
        if (source->ErrorCode)
            unpacker->SourceFailed = true;
        return -1;
    }
    return off_t(result < base ? -1 : result - base);
}

// Whether the reader failed: through libmpg123's callbacks, or on a call
// of ours; its error is then the one to tell.
bool ReaderFailed(const TUnpacker *unpacker)
{
    return unpacker->SourceFailed || unpacker->Source->ErrorCode != 0;
}

void TP_CALL CloseStream(TPluginRecord *self)
{
    TUnpacker *unpacker = Of(self);
    self->Opened = 0;
    self->Instance = nullptr;
    if (unpacker) {
        // The handle reads through the reader until it is gone.
        delete unpacker;
        if (TPluginRecord *source = self->Source)
            source->CloseStream(source);
    }
}

// Undoes a half-done OpenStream. The error stays on the reader when the
// reader failed, else it lands on this record.
int32_t FailOpen(TPluginRecord *self, TUnpacker *unpacker, TPluginWord code)
{
    bool sourceFailed = unpacker && unpacker->SourceFailed && self->Source->ErrorCode;
    self->Instance = unpacker;
    CloseStream(self);
    if (!sourceFailed)
        SetError(self, code);
    return 0;
}

int32_t FailOpenMpg(TPluginRecord *self, TUnpacker *unpacker, int code)
{
    if (code <= 0)
        code = unpacker && unpacker->Handle ? mpg123_errcode(unpacker->Handle) : MPG123_ERR;
    return FailOpen(self, unpacker, code > 0 ? TPluginWord(code) : DecoderFailed);
}

const char *VersionText(int version)
{
    switch (version) {
    case MPG123_1_0: return "MPEG-1";
    case MPG123_2_0: return "MPEG-2";
    case MPG123_2_5: return "MPEG-2.5";
    default: return "MPEG";
    }
}

const char *ModeText(int mode)
{
    switch (mode) {
    case MPG123_M_STEREO: return "stereo";
    case MPG123_M_JOINT: return "joint stereo";
    case MPG123_M_DUAL: return "dual channel";
    case MPG123_M_MONO: return "mono";
    default: return "";
    }
}

// "44.1 kHz", "48 kHz", "11.025 kHz": the status line is narrow.
void RateText(char *to, size_t size, long rate)
{
    long whole = rate / 1000, part = rate % 1000;
    if (part == 0) {
        snprintf(to, size, "%ld kHz", whole);
        return;
    }
    int digits = 3;
    while (part % 10 == 0) {
        part /= 10;
        --digits;
    }
    snprintf(to, size, "%ld.%0*ld kHz", whole, digits, part);
}

void WriteInfoText(TUnpacker *unpacker, const mpg123_frameinfo &info, int samplesPerFrame)
{
    char bitrate[48];
    if (info.vbr != MPG123_CBR) {
        snprintf(bitrate, sizeof bitrate, "VBR");
    } else if (info.bitrate > 0) {
        snprintf(bitrate, sizeof bitrate, "%d kbit/s", info.bitrate);
    } else {
        // Free format: the header holds no bit rate, the frame size tells it.
        long kbit = samplesPerFrame > 0 && info.rate > 0
            ? long((int64_t(info.framesize) * 8 * info.rate / samplesPerFrame + 500) / 1000) : 0;
        snprintf(bitrate, sizeof bitrate, "free format, %ld kbit/s", kbit);
    }
    char rate[32];
    RateText(rate, sizeof rate, info.rate);
    snprintf(unpacker->InfoText, sizeof unpacker->InfoText, "%s L%d, %s, %s, %s",
             VersionText(info.version), info.layer, bitrate, rate, ModeText(info.mode));
}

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
    std::vector<int64_t> IndexSamples;  // samples decoded before each of them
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
    [[gnu::noinline]] bool AddFirstOfKind(off_t offset, long rate, int channels, int samples, int size)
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

constexpr long HeaderRates[3] = {44100, 48000, 32000};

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

// Reads exactly size bytes at offset through the reader; false on a short
// read or an error.
bool ReadAt(TPluginRecord *source, int64_t offset, unsigned char *to, int32_t size)
{
    if (source->ChainSeek(source, offset, SEEK_SET) != offset)
        return false;
    int32_t done = 0;
    while (done < size) {
        int32_t got = source->ChainRead(source, to + done, size - done);
        if (got <= 0)
            return false;
        done += got;
    }
    return true;
}

// The offset of the frame count frames before the one at offset: each
// earlier frame is a header of the same layer and rate whose frame ends
// where the next begins. -1 where there is none.
int64_t FrameBefore(TPluginRecord *source, int64_t offset, int64_t count, const mpg123_frameinfo &like)
{
    unsigned char window[4096];
    while (count-- > 0) {
        const int64_t from = std::max<int64_t>(0, offset - int64_t(sizeof window));
        const int32_t size = int32_t(offset - from);
        if (size < 4 || !ReadAt(source, from, window, size))
            return -1;
        int64_t found = -1;
        for (int32_t at = size - 4; at >= 0 && found < 0; --at) {
            THeader h;
            if (ParseHeader(&window[at], &h) && h.Layer == like.layer && h.Rate == like.rate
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
TTag ReadTag(TPluginRecord *source, int64_t firstAudio, int64_t fileSize)
{
    TTag tag;
    const int64_t from = std::max<int64_t>(0, firstAudio - 4096);
    std::vector<unsigned char> bytes(size_t(firstAudio - from));
    if (bytes.size() < 4 || !ReadAt(source, from, bytes.data(), int32_t(bytes.size())))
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
        if (fileSize >= 128 && ReadAt(source, fileSize - 128, tail, 128) && memcmp(tail, "TAG", 3) == 0)
            rest -= 128;
        unsigned char footer[32];
        if (rest > 32 && ReadAt(source, tag.At + rest - 32, footer, 32) && memcmp(footer, "APETAGEX", 8) == 0) {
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
bool EndsInFrames(TPluginRecord *source, const TTag &tag, const mpg123_frameinfo &like)
{
    return FrameBefore(source, tag.AudioEnd, EndFrames, like) > tag.At;
}

// A file joined from pieces that each keep their tag (see TPiece): from the
// first piece's tag each byte count leads exactly to the next piece's
// tagged frame, of the first one's version, layer, rate and channels, and
// the last ends where the audio ends. Only a few bytes of each piece are
// read. False where anything does not fit; the file is walked instead.
bool ReadChain(TPluginRecord *source, const TTag &tag, int64_t firstAudio, std::vector<TPiece> *pieces)
{
    unsigned char first[4];
    THeader like;
    if (!tag.Found || tag.Frames <= 0 || tag.At < 0 || tag.At + tag.Bytes <= firstAudio || tag.CoversFile || tag.Edited
        || !ReadAt(source, firstAudio, first, 4) || !ParseHeader(first, &like) || like.Layer != 3)
        return false;
    unsigned char header[4];
    if (!ReadAt(source, tag.At, header, 4) || !Plausible(header, tag.Constant, tag.Frames + 1, tag.Bytes))
        return false;
    std::vector<TPiece> found;
    try {
        // Read in blocks that our reader passes straight through: a small
        // read would fill its whole read-ahead for each piece.
        constexpr int64_t Block = 64 << 10, FrameRoom = 2048;
        std::vector<unsigned char> block{};
        block.resize(size_t(Block));
        int64_t blockStart = 0, blockFill = 0;
        found.push_back({firstAudio, tag.At + tag.Bytes, 0, tag.Frames, {}});
        while (found.back().End < tag.AudioEnd) {
            const int64_t at = found.back().End;
            const int32_t size = int32_t(std::min<int64_t>(FrameRoom, tag.AudioEnd - at));
            if (at < blockStart || at + size > blockStart + blockFill) {
                blockStart = at;
                blockFill = std::min<int64_t>(Block, tag.AudioEnd - at);
                if (size < 4 || !ReadAt(source, at, block.data(), int32_t(blockFill)))
                    return false;
            }
            const unsigned char *frame = &block[size_t(at - blockStart)];
            THeader h;
            TTag piece;
            if (size < 4 || !ParseHeader(frame, &h)
                || (frame[1] & 0xFE) != (first[1] & 0xFE) || (frame[2] & 0x0C) != (first[2] & 0x0C)
                || h.Channels != like.Channels || !ParseXing(frame, size_t(size), h, &piece) || piece.Edited
                || piece.Bytes <= h.Size
                || !Plausible(frame, piece.Constant, piece.Frames + 1, piece.Bytes))
                return false;
            // Past the first piece a tag's frame plays as one more frame.
            found.push_back({at, at + piece.Bytes, found.back().FirstFrame + found.back().Frames, piece.Frames + 1, {}});
        }
    } catch (const std::bad_alloc &) {
        return false;
    }
    if (found.back().End != tag.AudioEnd)
        return false;
    *pieces = std::move(found);
    return true;
}

// The quick pass: frame headers only, read in large blocks. It follows a
// stream whose frames lie back to back in one format from firstAudio to the
// end (or to an ID3v1 tag) and gives up on anything else, for libmpg123's
// own walk to judge: junk, damage, free format, a format change, a cut.
// Out of line: its loop runs once a frame over the whole file, and keeps
// its counts in registers better on its own than inside OpenStream.
[[gnu::noinline]] bool WalkHeaders(TPluginRecord *source, int64_t firstAudio, int64_t fileSize, TScan *scan)
{
    // Small enough to stay in a core's cache from the reader's copy to the
    // look at its headers, large enough for the reader to pass it straight
    // through. A mapping of its own, not the heap: once a block this large
    // has been freed, the C library serves the next from its heap and keeps
    // twice its size of the heap's top, so opens would leave their pages
    // with the program and fragment the heap around the hole. Unmapped, the
    // pages go back at once.
    constexpr int32_t Block = 256 << 10;
    struct TBlock {
        unsigned char *Data = static_cast<unsigned char *>(
            mmap(nullptr, Block, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
        ~TBlock()
        {
            if (Data != MAP_FAILED)
                munmap(Data, Block);
        }
    } block;
    if (block.Data == MAP_FAILED)
        return false;
    unsigned char *const bytes = block.Data;
    int64_t blockStart = 0, blockFill = 0;
    int64_t at = firstAudio;
    // Every frame has the version, layer and rate of the first, so the
    // scan's counts are kept here and handed over at the end: one run of
    // one rate, the same samples in every frame.
    THeader first;
    unsigned char kind = 0, rateBits = 0;  // those header bits of the first
    int64_t frames = 0;
    int minSize = INT32_MAX, maxChannels = 0;
    std::vector<off_t> index;
    std::vector<int64_t> indexSamples;
    while (at < fileSize) {
        if (at + 4 > blockStart + blockFill) {
            const int64_t want = std::min<int64_t>(Block, fileSize - at);
            if (want < 4 || !ReadAt(source, at, bytes, int32_t(want)))
                break;
            blockStart = at;
            blockFill = want;
        }
        const unsigned char *p = &bytes[size_t(at - blockStart)];
        int size, channels;
        if (frames == 0) {
            if (!ParseHeader(p, &first))
                break;
            kind = p[1] & 0xFE;
            rateBits = p[2] & 0x0C;
            size = first.Size;
            channels = first.Channels;
        } else {
            // What ParseHeader refuses and a header of another version,
            // layer or rate both end the pass here: either way the stream
            // is not plain to its end.
            if (p[0] != 0xFF || (p[1] & 0xFE) != kind || (p[2] & 0x0C) != rateBits)
                break;
            size = FrameSizes[size_t((p[1] >> 1) & 15) << 7 | size_t(p[2] >> 1)];
            if (size == 0)
                break;
            channels = (p[3] >> 6) == 3 ? 1 : 2;
        }
        if (at + size > fileSize)
            return false;
        if (frames % ScanIndexStep == 0) {
            try {
                index.push_back(off_t(at));
                indexSamples.push_back(frames * first.Samples);
            } catch (const std::bad_alloc &) {
                return false;
            }
        }
        minSize = std::min(minSize, size);
        maxChannels = std::max(maxChannels, channels);
        ++frames;
        at += size;
    }
    // To the end, or to an ID3v1 tag that ends the file.
    unsigned char tail[3];
    if (frames == 0
        || (at != fileSize
            && !(at + 128 == fileSize && ReadAt(source, at, tail, 3) && memcmp(tail, "TAG", 3) == 0)))
        return false;
    try {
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
    scan->IndexSamples = std::move(indexSamples);
    return true;
}

// libmpg123's own walk over the frames from where the handle stands,
// resyncing past damage where its decode would: the frames it finds are the
// frames that play. A parse error ends the stream there.
int WalkFrames(TUnpacker *unpacker, mpg123_handle *handle, TScan *scan)
{
    for (;;) {
        int rc = mpg123_framebyframe_next(handle);
        if (rc == MPG123_DONE)
            return MPG123_OK;
        if (rc != MPG123_OK && rc != MPG123_NEW_FORMAT)
            return unpacker->SourceFailed ? mpg123_errcode(handle) : MPG123_OK;
        mpg123_frameinfo info;
        if (mpg123_info(handle, &info) != MPG123_OK)
            return mpg123_errcode(handle);
        if (!scan->Add(mpg123_framepos(handle), info.rate, info.mode == MPG123_M_MONO ? 1 : 2, mpg123_spf(handle),
                       info.framesize + 4))
            return MPG123_OUT_OF_MEM;
    }
}

// Checks that the stream starts with ProbeFrames frames back to back (or is
// shorter and ends cleanly after its frames), each header where the
// previous frame ends. Resync is off while it runs so that libmpg123 cannot
// skip over garbage to some chance header. The frames it saw go to scan.
int Probe(mpg123_handle *handle, const mpg123_frameinfo &first, const std::vector<off_t> &before, TScan *scan,
          bool *isMpeg)
{
    *isMpeg = false;
    off_t expected = mpg123_framepos(handle);
    if (expected < 0)
        return mpg123_errcode(handle);
    for (off_t at : before)
        if (!scan->Add(at, first.rate, first.mode == MPG123_M_MONO ? 1 : 2, mpg123_spf(handle), first.framesize + 4))
            return MPG123_OUT_OF_MEM;
    if (!scan->Add(expected, first.rate, first.mode == MPG123_M_MONO ? 1 : 2, mpg123_spf(handle),
                   first.framesize + 4))
        return MPG123_OUT_OF_MEM;
    expected += first.framesize;
    for (int i = 1; i < ProbeFrames; ++i) {
        int rc = mpg123_framebyframe_next(handle);
        if (rc == MPG123_DONE) {
            *isMpeg = true;
            return MPG123_OK;
        }
        if (rc != MPG123_OK && rc != MPG123_NEW_FORMAT)
            return MPG123_OK;  // a parse error: not MPEG, isMpeg stays false
        mpg123_frameinfo info;
        if (mpg123_info(handle, &info) != MPG123_OK)
            return mpg123_errcode(handle);
        off_t at = mpg123_framepos(handle);
        if (at < 0)
            return mpg123_errcode(handle);
        if (at != expected)
            return MPG123_OK;
        if (!scan->Add(at, info.rate, info.mode == MPG123_M_MONO ? 1 : 2, mpg123_spf(handle), info.framesize + 4))
            return MPG123_OUT_OF_MEM;
        expected = at + info.framesize;
    }
    *isMpeg = true;
    return MPG123_OK;
}

// A handle that reads through the reader, gapless, with signed 16-bit
// output: of the given rate and channel count only, or (rate 0) of any.
mpg123_handle *NewHandle(long rate, int channels, int *rc)
{
    mpg123_handle *handle = mpg123_new(nullptr, rc);
    if (!handle)
        return nullptr;
    if ((*rc = mpg123_param(handle, MPG123_ADD_FLAGS, MPG123_GAPLESS | MPG123_QUIET, 0)) == MPG123_OK
        && (*rc = mpg123_replace_reader_handle(handle, ReadCallback, SeekCallback, nullptr)) == MPG123_OK
        && (*rc = mpg123_format_none(handle)) == MPG123_OK) {
        if (rate) {
            *rc = mpg123_format(handle, rate, channels, MPG123_ENC_SIGNED_16);
        } else {
            // Every rate as it is; the channels as asked, or either.
            const long *rates = nullptr;
            size_t rateCount = 0;
            mpg123_rates(&rates, &rateCount);
            const int layouts = channels == 1 ? MPG123_MONO : channels == 2 ? MPG123_STEREO : MPG123_MONO | MPG123_STEREO;
            for (size_t i = 0; i < rateCount && *rc == MPG123_OK; ++i)
                *rc = mpg123_format(handle, rates[i], layouts, MPG123_ENC_SIGNED_16);
        }
    }
    if (*rc != MPG123_OK) {
        mpg123_delete(handle);
        return nullptr;
    }
    return handle;
}

// Replaces the instance's handle with one opened afresh at the stream's
// first byte. Playback runs on such a handle, never on the one that
// scanned: after a scan and its seek back, libmpg123's Layer III state
// for MPEG 2 and 2.5 differs from a fresh start, and the samples come out
// a step apart from those of a plain decode.
int OpenFresh(TUnpacker *unpacker, int64_t base = 0)
{
    if (unpacker->Handle) {
        mpg123_delete(unpacker->Handle);
        unpacker->Handle = nullptr;
    }
    unpacker->Base = base;
    if (unpacker->Source->ChainSeek(unpacker->Source, base, SEEK_SET) != base) {
        // The reader's own error is the one to tell.
        unpacker->SourceFailed = unpacker->Source->ErrorCode != 0;
        return MPG123_LSEEK_FAILED;
    }
    int rc = MPG123_OK;
    const bool converting = unpacker->Converting;
    mpg123_handle *handle = NewHandle(converting ? 0 : unpacker->Format.SampleRate, int(unpacker->Format.Channels), &rc);
    if (!handle)
        return rc;
    unpacker->Handle = handle;
    // A converting handle gives every rate as it is and cuts nothing: the
    // cuts are made on its frames by their count (see ConvertedRead).
    if (converting && (rc = mpg123_param(handle, MPG123_REMOVE_FLAGS, MPG123_GAPLESS, 0)) != MPG123_OK)
        return rc;
    // A seek decodes frames ahead of its target to refill the bit reservoir
    // (see PreframesFor), more than the library's default. In the middle of
    // a stream an Info frame is one more frame, as it is to the handle that
    // plays from the start.
    if ((rc = mpg123_param(handle, MPG123_PREFRAMES, unpacker->Preframes, 0)) != MPG123_OK
        || ((base > 0 || converting)
            && (rc = mpg123_param(handle, MPG123_ADD_FLAGS, MPG123_IGNORE_INFOFRAME, 0)) != MPG123_OK)
        || (rc = mpg123_open_handle(handle, unpacker)) != MPG123_OK)
        return rc;
    if (!unpacker->Index.empty() && base == 0 && !converting)
        rc = mpg123_set_index(handle, unpacker->Index.data(), unpacker->IndexStep, unpacker->Index.size());
    return rc;
}

// Decodes and drops up to frames frames from the handle's place; returns
// how many it dropped, or -1.
off_t SkipByDecoding(TUnpacker *unpacker, off_t frames)
{
    unsigned char scratch[32768];
    off_t skipped = 0;
    while (skipped < frames) {
        const size_t want = size_t(std::min<off_t>(frames - skipped, off_t(sizeof scratch) / unpacker->FrameBytes))
                            * size_t(unpacker->FrameBytes);
        size_t done = 0;
        const int rc = mpg123_read(unpacker->Handle, scratch, want, &done);
        skipped += off_t(done) / unpacker->FrameBytes;
        if (rc == MPG123_DONE)
            break;
        if (rc != MPG123_OK && rc != MPG123_NEW_FORMAT)
            return -1;
    }
    return skipped;
}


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

// Frames a seek in a converted segment lets the resampler run on before
// its target, so that what it gives from there is what continuous play
// gives: far more than the filter's length.
constexpr int64_t ResamplerPreroll = 8192;

long CommonDivisor(long a, long b)
{
    while (b) {
        const long t = a % b;
        a = b;
        b = t;
    }
    return a;
}

// Starts the resampler of the current segment afresh (none where the
// segment has the output rate).
bool StartSegment(TUnpacker *unpacker)
{
    if (unpacker->Resampler) {
        soxr_delete(unpacker->Resampler);
        unpacker->Resampler = nullptr;
    }
    unpacker->Flushed = false;
    unpacker->SegmentOut = 0;
    if (unpacker->Segment >= unpacker->Segments.size())
        return true;
    const long rate = unpacker->Segments[unpacker->Segment].Rate;
    if (rate == long(unpacker->Format.SampleRate))
        return true;
    // No dither: the same input gives the same output, which a seek relies on.
    soxr_io_spec_t io = soxr_io_spec(SOXR_INT16_I, SOXR_INT16_I);
    io.flags |= SOXR_NO_DITHER;
    const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
    const soxr_runtime_spec_t runtime = soxr_runtime_spec(1);
    soxr_error_t error = nullptr;
    unpacker->Resampler = soxr_create(double(rate), double(unpacker->Format.SampleRate), unpacker->Format.Channels,
                                      &error, &io, &quality, &runtime);
    return unpacker->Resampler && !error;
}

// Appends up to count frames to Pending, never past the segment's end.
void Queue(TUnpacker *unpacker, const int16_t *frames, int64_t count)
{
    const auto &segment = unpacker->Segments[unpacker->Segment];
    count = std::min(count, segment.OutEnd - segment.Out - unpacker->SegmentOut);
    if (count <= 0)
        return;
    const size_t channels = unpacker->Format.Channels;
    unpacker->Pending.insert(unpacker->Pending.end(), frames, frames + size_t(count) * channels);
    unpacker->SegmentOut += count;
}

// Resamples count frames (none: the end of the segment's input) into
// Pending. False on a resampler error.
bool Resample(TUnpacker *unpacker, const int16_t *frames, size_t count)
{
    const size_t channels = unpacker->Format.Channels;
    const auto &segment = unpacker->Segments[unpacker->Segment];
    int16_t out[8192 * 2];
    const size_t room = sizeof out / sizeof out[0] / channels;
    size_t used = 0;
    for (;;) {
        size_t took = 0, gave = 0;
        soxr_error_t error = soxr_process(unpacker->Resampler, count ? frames + used * channels : nullptr,
                                          count - used, count ? &took : nullptr, out, room, &gave);
        if (error)
            return false;
        used += took;
        Queue(unpacker, out, int64_t(gave));
        if (count ? used >= count && gave < room : gave == 0)
            return true;
        if (unpacker->SegmentOut >= segment.OutEnd - segment.Out)
            return true;
    }
}

// Fills Pending with the next frames of a converted stream. Returns 1 when
// it added some, 0 at the end, -1 on an error.
int RefillConverted(TUnpacker *unpacker)
{
    const size_t channels = unpacker->Format.Channels;
    while (unpacker->Segment < unpacker->Segments.size()) {
        const auto &segment = unpacker->Segments[unpacker->Segment];
        const int64_t left = segment.OutEnd - segment.Out - unpacker->SegmentOut;
        if (left <= 0) {
            ++unpacker->Segment;
            if (!StartSegment(unpacker))
                return -1;
            continue;
        }
        const size_t before = unpacker->Pending.size();
        if (unpacker->DecodedAt < segment.DecodedEnd) {
            int16_t frames[4096 * 2];
            const int64_t want = std::min<int64_t>(4096, segment.DecodedEnd - unpacker->DecodedAt);
            size_t done = 0;
            int rc = mpg123_read(unpacker->Handle, frames, size_t(want) * channels * 2, &done);
            if (rc == MPG123_NEW_FORMAT) {
                long rate = 0;
                int formatChannels = 0, encoding = 0;
                if (mpg123_getformat(unpacker->Handle, &rate, &formatChannels, &encoding) != MPG123_OK
                    || size_t(formatChannels) != channels)
                    return -1;
                rc = MPG123_OK;
            }
            const int64_t got = int64_t(done / (channels * 2));
            if (rc != MPG123_OK && got == 0)
                return rc == MPG123_DONE || !unpacker->SourceFailed ? 0 : -1;  // the file ends early
            // The gapless cuts, by frame count.
            int64_t kept = 0;
            for (int64_t i = 0; i < got; ++i)
                if (!unpacker->Gapless.IsCut(unpacker->DecodedAt + i)) {
                    if (kept != i)
                        memcpy(frames + kept * int64_t(channels), frames + i * int64_t(channels), channels * 2);
                    ++kept;
                }
            unpacker->DecodedAt += got;
            if (!unpacker->Resampler)
                Queue(unpacker, frames, kept);
            else if (kept && !Resample(unpacker, frames, size_t(kept)))
                return -1;
        } else if (unpacker->Resampler && !unpacker->Flushed) {
            unpacker->Flushed = true;
            if (!Resample(unpacker, nullptr, 0))
                return -1;
        } else {
            // The resampler gives a frame or so less or more than the exact
            // ratio; the segment has the length the ratio gives.
            static const int16_t silence[2 * 64] = {};
            Queue(unpacker, silence, std::min<int64_t>(left, 64));
        }
        if (unpacker->Pending.size() > before)
            return 1;
    }
    return 0;
}

// ChainRead of a converted stream: whole frames, at most frames of them.
int64_t ConvertedRead(TUnpacker *unpacker, int16_t *to, int64_t frames)
{
    const size_t channels = unpacker->Format.Channels;
    int64_t filled = 0;
    while (filled < frames) {
        if (unpacker->PendingAt >= unpacker->Pending.size()) {
            unpacker->Pending.clear();
            unpacker->PendingAt = 0;
            const int rc = RefillConverted(unpacker);
            if (rc < 0)
                return -1;
            if (rc == 0)
                break;
            continue;
        }
        const int64_t pending = int64_t((unpacker->Pending.size() - unpacker->PendingAt) / channels);
        if (unpacker->Drop > 0) {
            const int64_t n = std::min(pending, unpacker->Drop);
            unpacker->PendingAt += size_t(n) * channels;
            unpacker->Drop -= n;
            continue;
        }
        const int64_t n = std::min(pending, frames - filled);
        memcpy(to + filled * int64_t(channels), unpacker->Pending.data() + unpacker->PendingAt,
               size_t(n) * channels * 2);
        unpacker->PendingAt += size_t(n) * channels;
        filled += n;
    }
    return filled;
}

// SetPosition of a converted stream. A converted segment restarts its
// resampler ResamplerPreroll frames or more before the target, at an input
// frame whose time is that of an output frame, so that its output from
// there lines up with continuous play. Returns false on an error.
bool ConvertedSeek(TUnpacker *unpacker, int64_t to)
{
    const auto &segments = unpacker->Segments;
    size_t index = 0;
    while (index + 1 < segments.size() && to >= segments[index].OutEnd)
        ++index;
    const auto &segment = segments[index];
    const long rate = segment.Rate, outRate = long(unpacker->Format.SampleRate);
    int64_t inFrom = 0, outFrom = 0;  // within the segment
    const int64_t offset = std::min(to - segment.Out, segment.OutEnd - segment.Out);
    if (rate == outRate) {
        inFrom = outFrom = offset;
    } else {
        const long divisor = CommonDivisor(rate, outRate);
        const int64_t inStep = rate / divisor, outStep = outRate / divisor;
        const int64_t in = offset * rate / outRate;
        inFrom = std::max<int64_t>(0, in - ResamplerPreroll) / inStep * inStep;
        outFrom = inFrom / inStep * outStep;
    }
    const int64_t decoded = unpacker->Gapless.Decoded(segment.Delivered + inFrom);
    const auto &samples = unpacker->IndexSamples;
    if (samples.empty() || samples.size() != unpacker->Index.size())
        return false;
    size_t entry = size_t(std::upper_bound(samples.begin(), samples.end(), decoded) - samples.begin());
    // Preframes or more before, for the reservoir.
    const size_t back = size_t((unpacker->Preframes + unpacker->IndexStep - 1) / unpacker->IndexStep) + 1;
    entry = entry > back ? entry - back : 0;
    if (OpenFresh(unpacker, unpacker->Index[entry]) != MPG123_OK)
        return false;
    unpacker->DecodedAt = samples[entry];
    const size_t channels = unpacker->Format.Channels;
    int16_t scratch[4096 * 2];
    while (unpacker->DecodedAt < decoded) {
        const int64_t want = std::min<int64_t>(4096, decoded - unpacker->DecodedAt);
        size_t done = 0;
        const int rc = mpg123_read(unpacker->Handle, scratch, size_t(want) * channels * 2, &done);
        unpacker->DecodedAt += int64_t(done / (channels * 2));
        if (rc == MPG123_DONE || (rc != MPG123_OK && rc != MPG123_NEW_FORMAT && !unpacker->SourceFailed))
            break;
        if (rc != MPG123_OK && rc != MPG123_NEW_FORMAT)
            return false;
    }
    unpacker->Segment = index;
    unpacker->Pending.clear();
    unpacker->PendingAt = 0;
    if (!StartSegment(unpacker))
        return false;
    unpacker->SegmentOut = outFrom;
    unpacker->Drop = offset - outFrom;
    return true;
}

// Lays out the segments of a stream whose rate changes, from the scan.
// Returns the length in output frames.
int64_t LayOutSegments(TUnpacker *unpacker, const TScan &scan)
{
    const TGapless &gapless = unpacker->Gapless;
    const long outRate = long(unpacker->Format.SampleRate);
    int64_t out = 0;
    for (size_t i = 0; i < scan.Runs.size(); ++i) {
        TUnpacker::TSegment segment{};
        segment.Decoded = scan.Runs[i].first;
        segment.DecodedEnd = i + 1 < scan.Runs.size() ? scan.Runs[i + 1].first : scan.Samples;
        segment.Rate = scan.Runs[i].second;
        segment.Delivered = gapless.Length(segment.Decoded);
        segment.DeliveredEnd = gapless.Length(segment.DecodedEnd);
        const int64_t delivered = segment.DeliveredEnd - segment.Delivered;
        segment.Out = out;
        out += (delivered * outRate + segment.Rate / 2) / segment.Rate;
        segment.OutEnd = out;
        unpacker->Segments.push_back(segment);
    }
    return out;
}

int32_t TP_CALL OpenStream(TPluginRecord *self)
{
    self->ErrorCode = 0;
    if (self->Instance)
        CloseStream(self);
    TPluginRecord *source = self->Source;
    if (!source)
        return FailOpen(self, nullptr, NotOpen);
    if (!source->OpenStream(source))
        return 0;  // the reader's error shows

    auto *unpacker = new (std::nothrow) TUnpacker;
    if (!unpacker) {
        source->CloseStream(source);
        SetError(self, NoMemory);
        return 0;
    }
    unpacker->Source = source;

    // The scanning handle: checks the stream, finds the format and the tag.
    int rc = MPG123_OK;
    mpg123_handle *h = unpacker->Handle = NewHandle(0, 0, &rc);
    if (!h)
        return FailOpenMpg(self, unpacker, rc);
    if ((rc = mpg123_param(h, MPG123_ADD_FLAGS, MPG123_NO_RESYNC, 0)) != MPG123_OK
        || (rc = mpg123_open_handle(h, unpacker)) != MPG123_OK)
        return FailOpenMpg(self, unpacker, rc);

    long rate = 0;
    int channels = 0, encoding = 0;
    rc = mpg123_getformat(h, &rate, &channels, &encoding);
    if (rc != MPG123_OK) {
        if (unpacker->SourceFailed)
            return FailOpenMpg(self, unpacker, rc);
        return FailOpen(self, unpacker, NotMpeg);
    }
    mpg123_frameinfo first;
    if ((rc = mpg123_info(h, &first)) != MPG123_OK)
        return FailOpenMpg(self, unpacker, rc);
    // The ID3v2 tag in front is read by now, the ID3v1 one at the end since the open.
    unpacker->Tags.Read(h);
    const int samplesPerFrame = mpg123_spf(h);
    const off_t told = mpg123_length(h);
    const off_t current = mpg123_framepos(h);
    const off_t alreadyRead = mpg123_tellframe(h);
    long encoderDelay = -1, encoderPadding = -1;
    double ignored = 0;
    if (current < 0 || alreadyRead < 0 || mpg123_getstate(h, MPG123_ENC_DELAY, &encoderDelay, &ignored) != MPG123_OK
        || mpg123_getstate(h, MPG123_ENC_PADDING, &encoderPadding, &ignored) != MPG123_OK)
        return FailOpenMpg(self, unpacker, mpg123_errcode(h));

    // libmpg123 may have read a frame or more past the first to find the
    // format (it does in MPEG-2); the frames before the current one are
    // found again by their headers.
    const off_t readerAt = off_t(source->ChainSeek(source, 0, SEEK_CUR));
    if (readerAt < 0)
        return FailOpen(self, unpacker, DecoderFailed);
    // Where they cannot be found (free format), the frames still count
    // but the stream goes without our index and our quick pass.
    std::vector<off_t> before;
    bool placed = true;
    for (off_t k = alreadyRead; k > 0; --k) {
        const int64_t at = FrameBefore(source, current, k, first);
        placed = placed && at >= 0;
        before.push_back(off_t(at >= 0 ? at : current));
    }
    const off_t firstAudio = before.empty() ? current : before.front();
    if (source->ChainSeek(source, readerAt, SEEK_SET) != readerAt)
        return FailOpen(self, unpacker, DecoderFailed);

    TScan scan;
    bool isMpeg = false;
    if ((rc = Probe(h, first, before, &scan, &isMpeg)) != MPG123_OK)
        return FailOpenMpg(self, unpacker, rc);
    if (!isMpeg)
        return FailOpen(self, unpacker, NotMpeg);

    // The rest of the file is read through the reader directly; the handle
    // finds its place again through its own seek before it reads on.
    const off_t resume = off_t(source->ChainSeek(source, 0, SEEK_CUR));
    const int64_t fileSize = source->ChainSeek(source, 0, SEEK_END);
    if (resume < 0 || fileSize < 0)
        return FailOpen(self, unpacker, unpacker->SourceFailed ? DecoderFailed : NotMpeg);
    TTag tag = ReadTag(source, firstAudio, fileSize);
    if (!placed && encoderDelay >= 0 && encoderPadding >= 0 && told > 0) {
        // The tag's frame is not found either; what libmpg123 read of it
        // gives its frame count back.
        tag.Found = true;
        tag.Frames = (int64_t(told) + encoderDelay + DecoderDelay + std::max<int64_t>(0, encoderPadding - DecoderDelay))
                     / samplesPerFrame;
    }
    // A frame count without an encoder's delay and padding (a Xing tag
    // without the encoder's extension): libmpg123 still cuts its own
    // decoder delay at the start.
    if (placed && tag.Found && tag.Frames > 0 && (encoderDelay < 0 || encoderPadding < 0))
        encoderDelay = encoderPadding = 0;
    const TGapless gapless(tag, encoderDelay, encoderPadding, samplesPerFrame);

    int64_t length = 0;
    bool scanned = false;
    std::vector<TPiece> pieces;
    // A tag counts frames of one rate. Where the first frames already
    // change it, the conversion needs every run and the index of a pass
    // over the whole stream, whatever the tags say.
    if (!scan.Mixed && tag.CoversFile && tag.CountFits && tag.Frames > 0 && told >= 0
        && EndsInFrames(source, tag, first)) {
        // One encoder wrote the whole file and counted it: its count is
        // exact and no scan is needed, where the bytes can hold it and end
        // in frames. Seeks build libmpg123's index as they go.
        length = told;
        scan.MaxRate = rate;
        scan.MaxChannels = channels;
        scan.Index.clear();
    } else if (!scan.Mixed && placed && ReadChain(source, tag, firstAudio, &pieces)) {
        // Joined from pieces whose tags chain to the end: their counts add
        // up to what a pass over every header would count.
        scan.Frames = pieces.back().FirstFrame + pieces.back().Frames;
        scan.Samples = scan.Frames * samplesPerFrame;
        scan.MaxRate = rate;
        scan.MaxChannels = channels;
        scan.Index.clear();
        length = gapless.Length(scan.Samples);
        unsigned char header[4];
        if (!ReadAt(source, firstAudio, header, 4))
            return FailOpen(self, unpacker, DecoderFailed);
        unpacker->PieceKind = header[1] & 0xFE;
        unpacker->PieceRate = header[2] & 0x0C;
        unpacker->Pieces = std::move(pieces);
    } else {
        scanned = true;
        TScan quick;
        if (placed && WalkHeaders(source, firstAudio, fileSize, &quick)) {
            scan = std::move(quick);
        } else {
            if (source->ChainSeek(source, resume, SEEK_SET) != resume)
                return FailOpenMpg(self, unpacker, MPG123_LSEEK_FAILED);
            if ((rc = mpg123_param(h, MPG123_REMOVE_FLAGS, MPG123_NO_RESYNC, 0)) != MPG123_OK
                || (rc = WalkFrames(unpacker, h, &scan)) != MPG123_OK)
                return FailOpenMpg(self, unpacker, rc);
        }
        length = gapless.Length(scan.Samples);
        if (placed)
            unpacker->Index = std::move(scan.Index);
        unpacker->IndexStep = ScanIndexStep;
    }

    // One output format for the whole stream, that loses nothing: the most
    // channels and the highest rate anywhere in it.
    unpacker->Format.Channels = uint32_t(scan.MaxChannels);
    unpacker->Format.BitsPerSample = 16;
    unpacker->Format.Rate = uint32_t(scan.MaxRate);
    unpacker->Format.SampleRate = uint32_t(scan.MaxRate);
    unpacker->FrameBytes = scan.MaxChannels * 2;

    long stitched = 0;
    if (mpg123_getstate(h, MPG123_FRANKENSTEIN, &stitched, &ignored) != MPG123_OK)
        return FailOpenMpg(self, unpacker, mpg123_errcode(h));
    // libmpg123's own seeks lose count in a stream that goes on past its
    // tagged track: such a stream seeks through our index.
    stitched = stitched || (tag.Frames >= 0 && scan.Frames > tag.Frames);
    unpacker->Gapless = gapless;
    unpacker->SamplesPerFrame = samplesPerFrame;
    // Without a scan a VBR stream, or pieces of other bit rates, may hold
    // frames of the lowest bit rate.
    const int lowest = first.version == MPG123_1_0 ? int(144 * 32000 / first.rate) : int(72 * 8000 / first.rate);
    unpacker->Preframes = PreframesFor(first, scanned ? scan.MinSize
                                              : first.vbr != MPG123_CBR || !unpacker->Pieces.empty() ? lowest
                                              : first.framesize + 4);
    unpacker->SeekByIndex = stitched && !scan.Mixed && (!unpacker->Index.empty() || !unpacker->Pieces.empty());
    if (scan.Mixed) {
        unpacker->Converting = true;
        try {
            unpacker->IndexSamples = std::move(scan.IndexSamples);
            if (!placed) {
                // Its conversion reads from our index: the first entry is
                // the first frame whose place is known.
                unpacker->Index = std::move(scan.Index);
                unpacker->Index.front() = current;
                unpacker->IndexSamples.front() = int64_t(before.size()) * samplesPerFrame;
            }
            length = LayOutSegments(unpacker, scan);
        } catch (const std::bad_alloc &) {
            return FailOpen(self, unpacker, NoMemory);
        }
        if (!ConvertedSeek(unpacker, 0))
            return FailOpenMpg(self, unpacker, unpacker->Handle ? mpg123_errcode(unpacker->Handle) : MPG123_ERR);
    } else if (length < 0 || (rc = OpenFresh(unpacker)) != MPG123_OK) {
        return FailOpenMpg(self, unpacker, unpacker->Handle ? mpg123_errcode(unpacker->Handle) : rc);
    }
    // A count of frames too large for a position: a coarser unit, the
    // fewest frames that divide the rate and bring it within range.
    int64_t unit = 1;
    while (length / unit > INT32_MAX || scan.MaxRate % unit != 0)
        if (++unit > scan.MaxRate)
            return FailOpen(self, unpacker, TooLong);
    unpacker->Unit = unit;
    unpacker->Format.Rate = uint32_t(scan.MaxRate / unit);
    unpacker->Format.SampleRate = uint32_t(scan.MaxRate);

    unpacker->Length = length;
    unpacker->Position = 0;
    WriteInfoText(unpacker, first, samplesPerFrame);

    self->Instance = unpacker;
    self->Opened = 1;
    return 1;
}

const TPluginFormat *TP_CALL GetFormat(TPluginRecord *self)
{
    static const TPluginFormat closed{};
    TUnpacker *unpacker = Of(self);
    return unpacker ? &unpacker->Format : &closed;
}

int32_t TP_CALL GetLength(TPluginRecord *self)
{
    TUnpacker *unpacker = Of(self);
    return unpacker ? int32_t(unpacker->Length / unpacker->Unit) : 0;
}

int32_t TP_CALL GetPosition(TPluginRecord *self)
{
    TUnpacker *unpacker = Of(self);
    return unpacker ? int32_t(unpacker->Position / unpacker->Unit) : 0;
}

void TP_CALL SetPosition(TPluginRecord *self, int32_t position)
{
    TUnpacker *unpacker = Of(self);
    if (!unpacker)
        return;
    int64_t to = (position < 0 ? 0 : position) * unpacker->Unit;
    if (to > unpacker->Length)
        to = unpacker->Length;
    // The host seeks before every run, and an error belongs to the run
    // that had it, the reader's failure among them.
    self->ErrorCode = 0;
    unpacker->SourceFailed = false;
    unpacker->SourceEnded = false;
    if (unpacker->Converting) {
        if (!ConvertedSeek(unpacker, to)) {
            if (!ReaderFailed(unpacker))
                SetError(self, unpacker->Resampler || !unpacker->Handle ? DecoderFailed : ResamplerFailed);
            return;
        }
        unpacker->Position = to;
        return;
    }
    if (to == 0) {
        // The start, the most common target, comes from a fresh handle: a
        // seek restarts the synthesis with other state than a first decode,
        // and the samples can then differ in the last bit.
        int rc = OpenFresh(unpacker);
        if (rc != MPG123_OK) {
            if (!ReaderFailed(unpacker))
                SetMpgError(self, unpacker->Handle ? mpg123_errcode(unpacker->Handle) : rc);
            return;
        }
        unpacker->Position = 0;
        return;
    }
    // Before the cut the handle from the start seeks right, and makes the
    // cut when it gets there.
    if (unpacker->SeekByIndex && to + unpacker->Gapless.Begin >= unpacker->Gapless.CutAt) {
        const off_t skipped = SeekByFrames(unpacker, to);
        if (skipped < 0) {
            if (!ReaderFailed(unpacker))
                SetMpgError(self, unpacker->Handle ? mpg123_errcode(unpacker->Handle) : MPG123_ERR);
            return;
        }
        unpacker->Position = skipped;
        return;
    }
    if (unpacker->Base != 0) {
        const int rc = OpenFresh(unpacker);
        if (rc != MPG123_OK) {
            if (!ReaderFailed(unpacker))
                SetMpgError(self, unpacker->Handle ? mpg123_errcode(unpacker->Handle) : rc);
            return;
        }
    }
    off_t at = unpacker->Handle ? mpg123_seek(unpacker->Handle, off_t(to), SEEK_SET) : -1;
    if (at < 0) {
        if (!ReaderFailed(unpacker))
            SetHandleError(self, unpacker->Handle);
        return;
    }
    // A damaged stream can land past the length the scan found; the stream
    // ends there.
    unpacker->Position = std::min<int64_t>(at, unpacker->Length);
}

int32_t TP_CALL ChainRead(TPluginRecord *self, void *buffer, int32_t size)
{
    TUnpacker *unpacker = Of(self);
    if (!unpacker || !unpacker->Handle) {
        if (!self->ErrorCode && !(unpacker && ReaderFailed(unpacker)))
            SetError(self, NotOpen);
        return -1;
    }
    if (size <= 0)
        return 0;
    // Never more than the exact length said: on a damaged stream a decode
    // after a seek may find frames the scan did not count.
    const int64_t left = unpacker->Length - unpacker->Position;
    if (left <= 0)
        return 0;
    if (unpacker->Converting) {
        const int64_t frames = ConvertedRead(unpacker, static_cast<int16_t *>(buffer),
                                             std::min<int64_t>(left, size / unpacker->FrameBytes));
        if (frames < 0) {
            if (!ReaderFailed(unpacker))
                SetError(self, unpacker->Resampler ? ResamplerFailed : DecoderFailed);
            return -1;
        }
        unpacker->Position += frames;
        return int32_t(frames * unpacker->FrameBytes);
    }
    size_t want = size_t(size) / size_t(unpacker->FrameBytes) * size_t(unpacker->FrameBytes);
    want = std::min<size_t>(want, size_t(left) * size_t(unpacker->FrameBytes));
    auto *to = static_cast<unsigned char *>(buffer);
    size_t filled = 0;
    int emptyReads = 0;
    while (filled < want) {
        size_t done = 0;
        int rc = mpg123_read(unpacker->Handle, to + filled, want - filled, &done);
        filled += done;
        if (rc == MPG123_DONE)
            break;
        if (rc == MPG123_NEW_FORMAT) {
            long rate = 0;
            int channels = 0, encoding = 0;
            if (mpg123_getformat(unpacker->Handle, &rate, &channels, &encoding) != MPG123_OK
                || uint32_t(rate) != unpacker->Format.SampleRate
                || uint32_t(channels) != unpacker->Format.Channels
                || encoding != MPG123_ENC_SIGNED_16) {
                SetError(self, FormatChanged);
                return -1;
            }
            continue;
        }
        // A parse error is where the damage starts that the scan stopped
        // at too, or the file got shorter while it played: the end comes
        // early. Only the reader's own errors are errors.
        if (rc != MPG123_OK && !ReaderFailed(unpacker))
            break;
        if (rc != MPG123_OK) {
            if (!ReaderFailed(unpacker))
                SetHandleError(self, unpacker->Handle);
            return -1;
        }
        // A frame that gapless trimming removed whole gives nothing; a long
        // run of empty reads would be a stuck stream, taken as its end.
        if (done == 0 && ++emptyReads > 1000)
            break;
    }
    // libmpg123 fills whole sample frames; a torn one would be a bug there.
    filled -= filled % size_t(unpacker->FrameBytes);
    unpacker->Position += int64_t(filled / size_t(unpacker->FrameBytes));
    return int32_t(filled);
}

void TP_CALL GetInfoText(TPluginRecord *self, char *buffer, int32_t size)
{
    if (!buffer || size <= 0)
        return;
    TUnpacker *unpacker = Of(self);
    const char *text = unpacker && self->Opened ? unpacker->InfoText : "";
    size_t n = strnlen(text, size_t(size) - 1);
    memcpy(buffer, text, n);
    buffer[n] = '\0';
}

const TPluginTags *TP_CALL ChainTags(TPluginRecord *self)
{
    const TUnpacker *unpacker = Of(self);
    return unpacker ? &unpacker->Tags.View : nullptr;
}

const char *TP_CALL GetErrorText(TPluginRecord *self)
{
    if (!self->ErrorCode)
        return "";
    if (self->ErrorCode > 0)
        return mpg123_plain_strerror(int(self->ErrorCode));
    return OwnErrorText(self->ErrorCode);
}

// The host drives the chain only through the output; these are not called
// on a decoder record and do nothing.
void TP_CALL SetVolume(TPluginRecord *, int32_t, int32_t) {}
void TP_CALL PauseStream(TPluginRecord *) {}
void TP_CALL ResumeStream(TPluginRecord *) {}
void TP_CALL StopStream(TPluginRecord *) {}
void TP_CALL PlayStream(TPluginRecord *, int32_t, int32_t) {}

// libsoxr brings in libgomp, which cannot be unloaded cleanly: what its
// start-up allocated would be lost, and threads of its pool would outlive
// their code. It stays loaded once we are, while we ourselves unload.
__attribute__((constructor)) void PinOpenMp()
{
    dlopen("libgomp.so.1", RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
}

} // namespace

extern "C" TP_EXPORT void TP_CALL GetInfo(TPluginRecord *record)
{
    record->Name = "Quintune Unpacker 1.0";
    record->OpenStream = OpenStream;
    record->CloseStream = CloseStream;
    record->GetFormat = GetFormat;
    record->GetInfoText = GetInfoText;
    record->GetErrorText = GetErrorText;
    record->SetVolume = SetVolume;
    record->GetLength = GetLength;
    record->GetPosition = GetPosition;
    record->SetPosition = SetPosition;
    record->PauseStream = PauseStream;
    record->ResumeStream = ResumeStream;
    record->StopStream = StopStream;
    record->PlayStream = PlayStream;
    record->ChainRead = ChainRead;
    record->ChainTags = ChainTags;
    record->ChainTagsKey = TP_CHAIN_TAGS_KEY;
}
