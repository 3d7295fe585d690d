// The decoder's own scanner alone, on byte buffers made here: frame
// headers of every version and layer, Xing/Info tags (true and lying, CRC,
// free format, edited), the chain of a joined file's tags, and the quick
// pass over a stream's headers. No reader and no libmpg123 take part.

#include "Scanner.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using namespace unpacker;

using Byte = unsigned char;

// A file in memory, read as the decoder reads the reader.
class TMemoryBytes final : public TBytes {
public:
    // Takes the vector by value and moves it in, so the object owns its bytes. A test that passes
    // a named vector hands over a copy and can go on changing its own, as the chain and walk tests
    // do for their damaged variants.
    explicit TMemoryBytes(std::vector<unsigned char> data) : Data(std::move(data)) {}
    // All or nothing: a range that leaves the buffer at either end gives false and writes nothing
    // to the target. With 417 bytes of data, four bytes at offset 413 are read, four bytes at 414
    // are refused.
    bool ReadAt(int64_t offset, unsigned char *to, int32_t size) override
    {
        // The offset is 64 bits wide, so the sum is too and a size near the 32-bit limit cannot
        // wrap it. The sign tests come first because a negative offset could still give a sum
        // within the buffer.
        if (offset < 0 || size < 0 || offset + size > int64_t(Data.size()))
            return false;
        std::memcpy(to, Data.data() + offset, size_t(size));
        return true;
    }

    std::vector<unsigned char> Data;
};

// Header bits as they stand in the second to fourth byte.
enum { Mpeg1 = 3, Mpeg2 = 2, Mpeg25 = 0 };
enum { Layer1 = 3, Layer2 = 2, Layer3 = 1 };
enum { Stereo = 0, Joint = 1, Mono = 3 };

// The raw field values of a header, not their meanings: 9 is an index into the bit rates, not a
// rate. The cases fill this by position, so the order of the members matters: a fifth value is the
// padding, a sixth the mode, a seventh the CRC. Nothing checks the ranges, which lets the tests
// build reserved values.
struct THeaderBits {
    int Version, Layer, BitrateIndex, RateIndex;
    bool Padding = false;
    // Two channels unless a case says Mono; TagOffset depends on this as well as the header byte.
    int Mode = Joint;
    bool Crc = false;
};

// Packs the fields into the four bytes of a header. Plain128, that is version 3, layer 1, bit rate
// index 9, rate index 0 and joint stereo, gives FF FB 90 40.
std::vector<unsigned char> HeaderBytes(const THeaderBits &b)
{
    // 0xFF and the top three bits of 0xE0 make a sync of 11 bits, which leaves two bits for the
    // version. The last bit is inverted in the format: it is 0 when a CRC follows, so Crc = true
    // clears it.
    return {0xFF, Byte(0xE0 | b.Version << 3 | b.Layer << 1 | (b.Crc ? 0 : 1)),
            Byte(b.BitrateIndex << 4 | b.RateIndex << 2 | (b.Padding ? 2 : 0)),
            Byte(b.Mode << 6)};
}

// A frame of size bytes under the header, its body a pattern with no sync
// bytes and no letters in it (four letters after a tag's fields would be an
// encoder's extension).
std::vector<unsigned char> Frame(const THeaderBits &b, int size)
{
    std::vector<unsigned char> frame = HeaderBytes(b);
    // Starts at 4 because the header already fills the first four bytes, so the frame ends up
    // exactly size bytes long. The remainder keeps each byte at 63 or less, below both 'A' (65)
    // and 0xFF.
    for (int i = 4; i < size; ++i)
        frame.push_back(Byte(i % 64));
    return frame;
}

// The two vectors must not be the same one: insert may not read its range from the vector it is
// growing.
void Append(std::vector<unsigned char> *to, const std::vector<unsigned char> &bytes)
{
    to->insert(to->end(), bytes.begin(), bytes.end());
}

// Overwrites four bytes in place, highest byte first, as the tag's fields are stored; 41700
// becomes 00 00 A2 E4. The vector does not grow, so at + 4 must lie within it.
void PutWord(std::vector<unsigned char> *to, size_t at, uint32_t word)
{
    (*to)[at] = Byte(word >> 24);
    (*to)[at + 1] = Byte(word >> 16);
    (*to)[at + 2] = Byte(word >> 8);
    (*to)[at + 3] = Byte(word);
}

// CRC-16/ARC, as the encoder's extension of a tag carries it.
unsigned Crc16(const unsigned char *data, size_t size)
{
    // Starts from zero and takes the bits of each byte from the lowest up, which is why the
    // polynomial stands in its reflected form 0xA001 and the shifts go right. Another start value
    // or direction would give another CRC-16.
    unsigned crc = 0;
    for (size_t i = 0; i < size; ++i) {
        crc ^= data[i];
        for (int bit = 0; bit < 8; ++bit)
            crc = crc & 1 ? (crc >> 1) ^ 0xA001 : crc >> 1;
    }
    return crc;
}

// What WriteTag is to write. An absent count is -1 and not 0, so that a count of zero can still be
// written, and ParseXing is expected to report an absent count as -1 too. The cases fill this by
// position, so the order of the members is part of its use.
struct TTagFields {
    const char *Id = "Info";
    int64_t Frames = -1;  // -1: no frame count
    int64_t Bytes = -1;   // -1: no byte count
    // Adds the encoder's text and a checksum after the counts.
    bool Extension = false;
    // Has an effect only together with Extension, as there is no checksum to break without it.
    bool BreakChecksum = false;
};

// Writes a Xing/Info tag into the Layer III frame at its offset at, with
// the fields asked; the extension's checksum covers the frame up to it.
void WriteTag(std::vector<unsigned char> *frame, size_t at, const TTagFields &fields)
{
    // Copies the four letters without the terminating zero. The frame must already be long enough
    // for the fields asked; nothing here checks that or grows it.
    std::memcpy(&(*frame)[at], fields.Id, 4);
    // Bit 0 announces a frame count, bit 1 a byte count. A reader needs them to find the fields,
    // since an absent one takes no room: the byte count stands at 12 bytes after the id when a
    // frame count precedes it and at 8 when none does.
    const uint32_t flags = (fields.Frames >= 0 ? 1u : 0u) | (fields.Bytes >= 0 ? 2u : 0u);
    PutWord(frame, at + 4, flags);
    // Moves on past each field written, so that the extension follows directly after the last one
    // present.
    size_t field = at + 8;
    if (fields.Frames >= 0) {
        PutWord(frame, field, uint32_t(fields.Frames));
        field += 4;
    }
    if (fields.Bytes >= 0) {
        PutWord(frame, field, uint32_t(fields.Bytes));
        field += 4;
    }
    if (fields.Extension) {
        // Nine characters, again without the terminating zero.
        std::memcpy(&(*frame)[field], "LAME3.100", 9);
        // Covers the frame from its very first byte, header included, so this must run after the
        // id, the flags and the counts are in place. For Plain128 with both counts the tag is at
        // 36 and the extension at 52: bytes 0 to 85 are summed and the result goes to 86 and 87.
        const unsigned crc = Crc16(frame->data(), field + 34);
        (*frame)[field + 34] = Byte(crc >> 8);
        (*frame)[field + 35] = Byte(crc);
        // Done after the checksum is stored, and on a byte it covers, so that the stored value no
        // longer matches. The XOR with a value other than zero changes the byte whatever it held.
        if (fields.BreakChecksum)
            (*frame)[field + 20] ^= 0x55;
    }
}

// Where encoders write the tag: after the side information, whose size
// depends on the version and the channels.
size_t TagOffset(const THeaderBits &b)
{
    // For Plain128 the result is 4 + 32 = 36, for the same frame in mono 4 + 17 = 21. The two
    // bytes of a frame's CRC are not counted here; the tests that want the tag after them add a
    // shift of 2.
    const bool mono = b.Mode == Mono;
    return 4 + (b.Version == Mpeg1 ? (mono ? 17 : 32) : (mono ? 9 : 17));
}

// MPEG-1 Layer III, 128 kbit/s, 44.1 kHz, unpadded: 417 bytes a frame.
const THeaderBits Plain128{Mpeg1, Layer3, 9, 0};
// 144 * 128000 / 44100 = 417.96, rounded down. A padded frame has one byte more, 418.
constexpr int Plain128Size = 417;

// A tag frame of the kind of b and size bytes, then frames of that kind.
std::vector<unsigned char> TaggedStream(const THeaderBits &b, int size, int frames, const TTagFields &fields)
{
    // The result holds frames + 1 frames, and the audio after the tag starts at offset size. The
    // counts are written as given and never compared with the frames appended, which is how the
    // tests get tags that lie.
    std::vector<unsigned char> file = Frame(b, size);
    WriteTag(&file, TagOffset(b), fields);
    for (int i = 0; i < frames; ++i)
        Append(&file, Frame(b, size));
    return file;
}

// ---- Frame headers

struct THeaderCase {
    const char *Name;
    THeaderBits Bits;
    // As the parser reports them, not as the header holds them: versions 0, 1 and 2 for MPEG-1, 2
    // and 2.5, layers 1 to 3.
    int Version, Layer;
    long Rate;
    // Size is the whole frame in bytes, header and padding included; Samples is for one channel.
    int Size, Samples, Channels;
};

const THeaderCase HeaderCases[] = {
    {"mpeg1_l1_384k_48k", {Mpeg1, Layer1, 12, 1}, 0, 1, 48000, 384, 384, 2},
    {"mpeg1_l1_32k_44k_padded", {Mpeg1, Layer1, 1, 0, true}, 0, 1, 44100, 36, 384, 2},
    {"mpeg1_l2_192k_48k", {Mpeg1, Layer2, 10, 1, false, Stereo}, 0, 2, 48000, 576, 1152, 2},
    {"mpeg1_l2_32k_32k_padded_mono", {Mpeg1, Layer2, 1, 2, true, Mono}, 0, 2, 32000, 145, 1152, 1},
    {"mpeg1_l3_128k_44k_padded", {Mpeg1, Layer3, 9, 0, true}, 0, 3, 44100, 418, 1152, 2},
    {"mpeg1_l3_320k_32k_crc", {Mpeg1, Layer3, 14, 2, false, Joint, true}, 0, 3, 32000, 1440, 1152, 2},
    {"mpeg2_l1_256k_24k", {Mpeg2, Layer1, 14, 1}, 1, 1, 24000, 512, 384, 2},
    {"mpeg2_l2_160k_16k", {Mpeg2, Layer2, 14, 2}, 1, 2, 16000, 1440, 1152, 2},
    {"mpeg2_l3_64k_22k", {Mpeg2, Layer3, 8, 0}, 1, 3, 22050, 208, 576, 2},
    {"mpeg2_l3_8k_24k_padded_mono", {Mpeg2, Layer3, 1, 1, true, Mono}, 1, 3, 24000, 25, 576, 1},
    {"mpeg25_l1_32k_12k", {Mpeg25, Layer1, 1, 1}, 2, 1, 12000, 128, 384, 2},
    {"mpeg25_l2_8k_8k_crc", {Mpeg25, Layer2, 1, 2, false, Mono, true}, 2, 2, 8000, 144, 1152, 1},
    {"mpeg25_l3_8k_8k_mono", {Mpeg25, Layer3, 1, 2, false, Mono}, 2, 3, 8000, 72, 576, 1},
    {"mpeg25_l3_32k_11k", {Mpeg25, Layer3, 4, 0}, 2, 3, 11025, 208, 576, 2},
};

TEST(ScannerHeader, EveryVersionAndLayer)
{
    for (const auto &c : HeaderCases) {
        SCOPED_TRACE(c.Name);
        // Only the four header bytes exist, so ParseHeader has to decide everything from them.
        const auto bytes = HeaderBytes(c.Bits);
        THeader h;
        // The fields mean nothing when parsing fails, so this stops the whole test; the trace
        // above names the row that did it.
        ASSERT_TRUE(ParseHeader(bytes.data(), &h));
        EXPECT_EQ(h.Version, c.Version);
        EXPECT_EQ(h.Layer, c.Layer);
        EXPECT_EQ(h.Rate, c.Rate);
        EXPECT_EQ(h.Size, c.Size);
        EXPECT_EQ(h.Samples, c.Samples);
        EXPECT_EQ(h.Channels, c.Channels);
        EXPECT_EQ(h.Crc, c.Bits.Crc);
    }
}

TEST(ScannerHeader, WhatIsNoHeader)
{
    struct TCase {
        const char *Name;
        std::vector<unsigned char> Bytes;
    };
    // Apart from the zeros, each row spoils one field of a header that would otherwise be good.
    // The first two are Plain128's FF FB 90 40 with one bit of the sync cleared, then with the
    // three sync bits of its second byte cleared. Free format is a valid kind of stream, but its
    // header gives no bit rate to work a size from, so it is refused here and left to
    // ParseFreeHeader.
    const TCase cases[] = {
        {"no sync", {0xFE, 0xFB, 0x90, 0x40}},
        {"sync of 8 bits only", {0xFF, 0x1B, 0x90, 0x40}},
        {"reserved version", HeaderBytes({1, Layer3, 9, 0})},
        {"reserved layer", HeaderBytes({Mpeg1, 0, 9, 0})},
        {"free format", HeaderBytes({Mpeg1, Layer3, 0, 0})},
        {"bad bit rate", HeaderBytes({Mpeg1, Layer3, 15, 0})},
        {"reserved rate", HeaderBytes({Mpeg2, Layer3, 8, 3})},
        {"zeros", {0, 0, 0, 0}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.Name);
        THeader h;
        EXPECT_FALSE(ParseHeader(c.Bytes.data(), &h));
    }
}

// A free format header has bit rate index 0 and cannot tell its own size, so the caller passes one
// in and gets it back in the header.
TEST(ScannerHeader, FreeFormatLayerIIIOnly)
{
    struct TCase {
        const char *Name;
        THeaderBits Bits;
        // Handed to ParseFreeHeader as the frame's length.
        int Size;
        bool Taken;
        // In the rows that are refused this and Samples are zero and are not compared.
        long Rate;
        int Samples;
    };
    // The row with a bit rate is the counterpart of the free format row in the test above: each
    // parser refuses what the other takes, so a header goes to one of them at most.
    const TCase cases[] = {
        {"mpeg1", {Mpeg1, Layer3, 0, 0}, 653, true, 44100, 1152},
        {"mpeg2 crc", {Mpeg2, Layer3, 0, 1, false, Joint, true}, 300, true, 24000, 576},
        {"mpeg25", {Mpeg25, Layer3, 0, 2}, 100, true, 8000, 576},
        {"layer ii", {Mpeg1, Layer2, 0, 0}, 653, false, 0, 0},
        {"a bit rate", {Mpeg1, Layer3, 9, 0}, 417, false, 0, 0},
        {"reserved rate", {Mpeg1, Layer3, 0, 3}, 653, false, 0, 0},
        {"reserved version", {1, Layer3, 0, 0}, 653, false, 0, 0},
        {"too small", {Mpeg1, Layer3, 0, 0}, 23, false, 0, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.Name);
        const auto bytes = HeaderBytes(c.Bits);
        THeader h;
        ASSERT_EQ(ParseFreeHeader(bytes.data(), c.Size, &h), c.Taken);
        if (!c.Taken)
            continue;
        EXPECT_EQ(h.Layer, 3);
        EXPECT_EQ(h.Size, c.Size);
        EXPECT_EQ(h.Rate, c.Rate);
        EXPECT_EQ(h.Samples, c.Samples);
        EXPECT_EQ(h.Crc, c.Bits.Crc);
    }
}

// ---- Xing/Info tags

TEST(ScannerXing, TheChecksumIsTheOneOfItsExtension)
{
    // The standard check value of CRC-16/ARC: the test's own checksum is
    // the one encoders write.
    const char check[] = "123456789";
    // The length 9 leaves out the string's terminating zero, which would change the sum.
    EXPECT_EQ(Crc16(reinterpret_cast<const unsigned char *>(check), 9), 0xBB3Du);
}

TEST(ScannerXing, WhereEncodersPutIt)
{
    struct TCase {
        const char *Name;
        THeaderBits Bits;
        int Size;
        int Shift;  // bytes after the side information
        TTagFields Fields;
        // Counted is what ParseXing returns: whether the tag gives a frame count. Constant follows
        // the id, true for Info and false for Xing. Edited is expected only where an extension is
        // present and its checksum does not match.
        bool Counted, Constant, Edited;
    };
    // The two CRC rows share one header and differ in where the tag is, at 36 or at 38, and both
    // must be found. The row without a frame count shows that a tag can be found and its bytes
    // read while the call still returns false.
    const TCase cases[] = {
        {"mpeg1 stereo info", {Mpeg1, Layer3, 9, 0}, 417, 0, {"Info", 100, 41700}, true, true, false},
        {"mpeg1 mono xing", {Mpeg1, Layer3, 9, 0, false, Mono}, 417, 0, {"Xing", 7, -1}, true, false, false},
        {"mpeg2 stereo", {Mpeg2, Layer3, 8, 0}, 208, 0, {"Info", 12, 2600}, true, true, false},
        {"mpeg2 mono", {Mpeg2, Layer3, 8, 1, false, Mono}, 192, 0, {"Xing", 12, -1}, true, false, false},
        {"mpeg25 mono", {Mpeg25, Layer3, 4, 2, false, Mono}, 288, 0, {"Info", 3, 900}, true, true, false},
        {"crc, written as if none came first", {Mpeg1, Layer3, 10, 0, false, Joint, true}, 522, 0,
         {"Info", 50, 26100}, true, true, false},
        {"crc, counted", {Mpeg1, Layer3, 10, 0, false, Joint, true}, 522, 2, {"Info", 50, 26100}, true, true, false},
        {"no frame count", {Mpeg1, Layer3, 9, 0}, 417, 0, {"Xing", -1, 41700}, false, false, false},
        {"extension", {Mpeg1, Layer3, 9, 0}, 417, 0, {"Info", 9, 4170, true}, true, true, false},
        {"edited since", {Mpeg1, Layer3, 9, 0}, 417, 0, {"Info", 9, 4170, true, true}, true, true, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.Name);
        auto frame = Frame(c.Bits, c.Size);
        WriteTag(&frame, TagOffset(c.Bits) + size_t(c.Shift), c.Fields);
        THeader h;
        ASSERT_TRUE(ParseHeader(frame.data(), &h));
        TTag tag;
        EXPECT_EQ(ParseXing(frame.data(), frame.size(), h, &tag), c.Counted);
        // True in every row, also where the call returned false: Found says that a tag is there,
        // the return value that it counts frames.
        EXPECT_TRUE(tag.Found);
        EXPECT_EQ(tag.Frames, c.Fields.Frames);
        EXPECT_EQ(tag.Bytes, c.Fields.Bytes);
        EXPECT_EQ(tag.Constant, c.Constant);
        EXPECT_EQ(tag.Edited, c.Edited);
    }
}

TEST(ScannerXing, NoneWhereItIsNot)
{
    struct TCase {
        const char *Name;
        THeaderBits Bits;
        int Size;
        // 36 + 12 ends the data after the frame count, at 48, although the flags announce a byte
        // count there; 36 + 2 leaves only two letters of the id.
        size_t Cut;  // bytes of the frame at hand, 0: all
        // Moves the tag off its place. For a stereo frame 36 - 15 = 21, which is where a mono
        // frame would have it.
        int Shift;
    };
    const TCase cases[] = {
        {"layer ii", {Mpeg1, Layer2, 10, 1}, 576, 0, 0},
        {"one byte too late", {Mpeg1, Layer3, 9, 0}, 417, 0, 1},
        {"the mono place in a stereo frame", {Mpeg1, Layer3, 9, 0}, 417, 0, -15},
        {"cut in its fields", {Mpeg1, Layer3, 9, 0}, 417, 36 + 12, 0},
        {"cut in its id", {Mpeg1, Layer3, 9, 0}, 417, 36 + 2, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.Name);
        auto frame = Frame(c.Bits, c.Size);
        // Added as signed numbers, since the shift can be negative.
        WriteTag(&frame, size_t(int(TagOffset(c.Bits)) + c.Shift), {"Info", 10, 5000});
        THeader h;
        ASSERT_TRUE(ParseHeader(frame.data(), &h));
        TTag tag;
        EXPECT_FALSE(ParseXing(frame.data(), c.Cut ? c.Cut : frame.size(), h, &tag));
        // A tag cut off in its fields must not count as found either, not even with its frame
        // count complete.
        EXPECT_FALSE(tag.Found);
    }
}

TEST(ScannerXing, PlausibleCounts)
{
    // The four header bytes are all that Plausible gets of the stream: version, layer and rates
    // come from them.
    const auto header = HeaderBytes(Plain128);
    struct TCase {
        const char *Name;
        // When true, the counts are held against the size of this header's own frames; when false,
        // against the smallest and largest frames its sample rate allows.
        bool Constant;
        int64_t Frames, Bytes;
        bool Plausible;
    };
    // Both ends of each range are allowed. A constant stream of 100 frames may take 41700 to 41800
    // bytes. For a variable one the ends are 144 * 32000 / 44100 = 104 bytes a frame and 144 *
    // 320000 / 44100 = 1044 plus one of padding. Zero frames in zero bytes would fit such a range,
    // yet must be refused, so that is a rule of its own.
    const TCase cases[] = {
        {"exact", true, 100, 100 * 417, true},
        {"every frame padded", true, 100, 100 * 418, true},
        {"a byte short", true, 100, 100 * 417 - 1, false},
        {"a byte past the padding", true, 100, 100 * 418 + 1, false},
        {"a billion frames", true, 1000000000, 100 * 417, false},
        {"no frames", true, 0, 0, false},
        // Of any bit rate: from 32 to 320 kbit/s at 44.1 kHz.
        {"vbr, smallest frames", false, 100, 100 * 104, true},
        {"vbr, largest frames", false, 100, 100 * 1045, true},
        {"vbr, smaller than any", false, 100, 100 * 104 - 1, false},
        {"vbr, larger than any", false, 100, 100 * 1045 + 1, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.Name);
        EXPECT_EQ(Plausible(header.data(), c.Constant, c.Frames, c.Bytes), c.Plausible);
    }
}

// ---- The tag before the audio

TEST(ScannerTag, TrueAndLyingCounts)
{
    struct TCase {
        const char *Name;
        // What the tag claims. The file is the same in each row apart from its tail: the tag's
        // frame and 20 more, 21 * 417 = 8757 bytes.
        int64_t Frames, Bytes;
        std::string Tail;  // after the frames
        // Two separate verdicts: whether the byte count reaches the end of the audio, and whether
        // the frame count is possible for that audio. Either can fail without the other.
        bool CoversFile, CountFits;
        int64_t TailBytes;  // of the tail that is no audio
    };
    const std::string id3v1 = "TAG" + std::string(125, 'x');
    // An APEv2 tag: 16 bytes of items and its 32-byte footer, no header.
    std::string ape = std::string(16, 'i') + "APETAGEX";
    // The numbers are little-endian: version 2000, then a size of 0x30 = 48, which counts the 16
    // bytes of items and the 32 of the footer. The lengths are given to std::string because the
    // literals contain zero bytes and would otherwise end at the first one.
    ape += std::string("\xD0\x07\x00\x00", 4) + std::string("\x30\x00\x00\x00", 4)
           + std::string(4, '\0') + std::string(4, '\0') + std::string(8, '\0');
    // With a false byte count of 30 * 417 the frame count must still fit, so it is not judged by
    // the tag's own bytes. Eighty frames in 8757 bytes would leave about 109 bytes for each, where
    // the header calls for 417.
    const TCase cases[] = {
        {"true", 20, 21 * 417, "", true, true, 0},
        {"true, before an ID3v1 tag", 20, 21 * 417, id3v1, true, true, 128},
        {"true, before an APEv2 tag", 20, 21 * 417, ape, true, true, 48},
        {"bytes of another file", 20, 30 * 417, "", false, true, 0},
        {"a billion frames", 1000000000, 21 * 417, "", true, false, 0},
        {"four times the frames", 80, 21 * 417, "", true, false, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.Name);
        auto file = TaggedStream(Plain128, Plain128Size, 20, {"Info", c.Frames, c.Bytes});
        file.insert(file.end(), c.Tail.begin(), c.Tail.end());
        const int64_t size = int64_t(file.size());
        TMemoryBytes bytes(file);
        // Gets the offset of the first audio frame, not that of the tag: the tag's frame is the
        // one that ends there.
        const TTag tag = ReadTag(bytes, Plain128Size, size);
        ASSERT_TRUE(tag.Found);
        // The start of the tag's frame, not the place of the id, which is at 36 within it.
        EXPECT_EQ(tag.At, 0);
        EXPECT_EQ(tag.Frames, c.Frames);
        // The file's size less a trailing tag. The byte count is compared with this end, so an
        // ID3v1 or APEv2 tag after the frames does not make a true tag look false.
        EXPECT_EQ(tag.AudioEnd, size - c.TailBytes);
        EXPECT_EQ(tag.CoversFile, c.CoversFile);
        EXPECT_EQ(tag.CountFits, c.CountFits);
        // The frames end where the audio ends unless the tag is cut off.
        EXPECT_TRUE(EndsInFrames(bytes, tag, 3, 44100));
    }
}

TEST(ScannerTag, AfterAnId3v2Tag)
{
    // Only the letters are set and the size bytes stay zero, so the length of this block cannot be
    // read from it. The tag's frame has to be found from the offset of the first audio.
    std::vector<unsigned char> file(1000, 0);
    std::memcpy(file.data(), "ID3", 3);
    Append(&file, TaggedStream(Plain128, Plain128Size, 5, {"Info", 5, 6 * 417}));
    TMemoryBytes bytes(file);
    const TTag tag = ReadTag(bytes, 1000 + Plain128Size, int64_t(file.size()));
    ASSERT_TRUE(tag.Found);
    EXPECT_EQ(tag.At, 1000);
    // The byte count of 6 * 417 = 2502 starts at the tag's frame, so it covers the audio although
    // the file is 1000 bytes longer.
    EXPECT_TRUE(tag.CoversFile);
    EXPECT_TRUE(tag.CountFits);
}

TEST(ScannerTag, FreeFormat)
{
    const THeaderBits free{Mpeg1, Layer3, 0, 0};
    // 144 * 200000 / 44100 = 653.06, rounded down. The header does not give this size; it shows
    // only in the distance from the tag's frame to the first audio.
    constexpr int size = 653;  // 200 kbit/s at 44.1 kHz, unpadded
    struct TCase {
        const char *Name;
        int64_t Frames;
        bool CountFits;
    };
    // 1200 frames in 13 * 653 = 8489 bytes would be about 7 bytes a frame.
    const TCase cases[] = {{"true", 12, true}, {"lying", 1200, false}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.Name);
        const auto file = TaggedStream(free, size, 12, {"Info", c.Frames, 13 * size});
        TMemoryBytes bytes(file);
        const TTag tag = ReadTag(bytes, size, int64_t(file.size()));
        ASSERT_TRUE(tag.Found);
        EXPECT_EQ(tag.Frames, c.Frames);
        EXPECT_TRUE(tag.CoversFile);
        EXPECT_EQ(tag.CountFits, c.CountFits);
    }
}

TEST(ScannerTag, CrcProtectedAtEitherPlace)
{
    const THeaderBits crc{Mpeg1, Layer3, 10, 0, false, Joint, true};  // 160 kbit/s: 522 bytes
    // The tag is written at 36, over the place of the CRC's shift, and then at 38, after it; both
    // files must read alike.
    for (const int shift : {0, 2}) {
        SCOPED_TRACE(shift);
        auto file = Frame(crc, 522);
        WriteTag(&file, TagOffset(crc) + size_t(shift), {"Info", 8, 9 * 522});
        for (int i = 0; i < 8; ++i)
            Append(&file, Frame(crc, 522));
        TMemoryBytes bytes(file);
        const TTag tag = ReadTag(bytes, 522, int64_t(file.size()));
        ASSERT_TRUE(tag.Found);
        EXPECT_EQ(tag.Frames, 8);
        EXPECT_TRUE(tag.CoversFile);
        EXPECT_TRUE(tag.CountFits);
    }
}

TEST(ScannerTag, NoneBeforeTruncatedOrPlainAudio)
{
    struct TCase {
        const char *Name;
        std::vector<unsigned char> File;
        // Where ReadTag is told the audio starts. It need not be true, and two rows depend on
        // that.
        int64_t FirstAudio;
    };
    auto cut = TaggedStream(Plain128, Plain128Size, 3, {"Info", 3, 4 * 417});
    cut.resize(3);
    // Called on the spot, so that the vector can be const once filled.
    const auto plain = [] {
        std::vector<unsigned char> file;
        for (int i = 0; i < 4; ++i)
            Append(&file, Frame(Plain128, Plain128Size));
        return file;
    }();
    // Each row takes away one condition: enough bytes for a header, room for a frame before the
    // audio, a tag in that frame, and a frame that ends exactly where the audio starts, here 417
    // against 400.
    const TCase cases[] = {
        {"three bytes", cut, 3},
        {"at the first byte", TaggedStream(Plain128, Plain128Size, 3, {"Info", 3, 4 * 417}), 0},
        {"a plain frame before", plain, Plain128Size},
        {"the tag frame ends elsewhere", TaggedStream(Plain128, Plain128Size, 3, {"Info", 3, 4 * 417}), 400},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.Name);
        TMemoryBytes bytes(c.File);
        EXPECT_FALSE(ReadTag(bytes, c.FirstAudio, int64_t(c.File.size())).Found);
    }
}

TEST(ScannerTag, AudioThatDoesNotEndInFrames)
{
    struct TCase {
        const char *Name;
        std::string Tail;
        int Cut;  // bytes taken off the end
    };
    // The tag's counts are true for the 20 frames written, so only a look at the end of the file
    // can tell that something follows them or is missing.
    const TCase cases[] = {
        {"zeros", std::string(3000, '\0'), 0},
        {"junk", std::string(500, 'j'), 0},
        {"cut in its last frame", "", 100},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.Name);
        auto file = TaggedStream(Plain128, Plain128Size, 20, {"Info", 20, 21 * 417});
        file.insert(file.end(), c.Tail.begin(), c.Tail.end());
        file.resize(file.size() - size_t(c.Cut));
        TMemoryBytes bytes(file);
        const TTag tag = ReadTag(bytes, Plain128Size, int64_t(file.size()));
        // The tag itself is whole in these files and must still be found; the state of the end is
        // a separate question, asked by EndsInFrames.
        ASSERT_TRUE(tag.Found);
        EXPECT_FALSE(EndsInFrames(bytes, tag, 3, 44100));
    }
}

// ---- Frames before a place

TEST(ScannerFrames, FoundBackByTheirHeaders)
{
    // Junk, then frames of both sizes of a 128 kbit/s stream.
    std::vector<unsigned char> file(100, 'j');
    std::vector<int64_t> starts;
    // Every second frame is padded, so the starts are 100, 517, 935, 1352, 1770 and 2187. A search
    // backwards cannot subtract one fixed size: it has to see at each step whether a frame of 417
    // or of 418 bytes ends there.
    for (int i = 0; i < 6; ++i) {
        starts.push_back(int64_t(file.size()));
        THeaderBits b = Plain128;
        b.Padding = i % 2 == 1;
        Append(&file, Frame(b, b.Padding ? 418 : 417));
    }
    TMemoryBytes bytes(file);
    struct TCase {
        const char *Name;
        // An index into starts; the search begins at that frame and goes back Count frames.
        int From;
        int64_t Count;
        int Layer;
        long Rate;
        int64_t Found;
    };
    // Five frames back from 2187 lead to the first at 100. A sixth would have to lie in the junk,
    // and the whole search fails with -1 instead of stopping at the last good frame. A count of
    // zero gives back the place it was asked about.
    const TCase cases[] = {
        {"one back", 5, 1, 3, 44100, starts[4]},
        {"to the first", 5, 5, 3, 44100, starts[0]},
        {"none", 3, 0, 3, 44100, starts[3]},
        {"past the first, into junk", 5, 6, 3, 44100, -1},
        {"another layer", 5, 1, 2, 44100, -1},
        {"another rate", 5, 1, 3, 48000, -1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.Name);
        EXPECT_EQ(FrameBefore(bytes, starts[size_t(c.From)], c.Count, c.Layer, c.Rate), c.Found);
    }
    EXPECT_EQ(FrameBefore(bytes, 3, 1, 3, 44100), -1) << "fewer bytes before than a header";
}

// ---- The chain of a joined file's tags

// A piece: its tag frame, then frames, the tag counting them.
std::vector<unsigned char> Piece(const THeaderBits &b, int size, int frames, TTagFields fields = {})
{
    // Negative counts are filled in with the true ones, so a piece always has both. A caller that
    // wants a lying tag gives its own numbers.
    if (fields.Frames < 0)
        fields.Frames = frames;
    // One frame more than the count, since the bytes include the tag's own frame: 10 frames make
    // 11 * 417 = 4587.
    if (fields.Bytes < 0)
        fields.Bytes = int64_t(frames + 1) * size;
    return TaggedStream(b, size, frames, fields);
}

TEST(ScannerChain, PiecesWhoseTagsChain)
{
    // The pieces take 11, 6 and 8 frames, tag frames included, so the tags are at 0, 4587 and 7089
    // and the file ends at 10425.
    std::vector<unsigned char> file = Piece(Plain128, Plain128Size, 10);
    Append(&file, Piece(Plain128, Plain128Size, 5));
    Append(&file, Piece(Plain128, Plain128Size, 7));
    TMemoryBytes bytes(file);
    const TTag tag = ReadTag(bytes, Plain128Size, int64_t(file.size()));
    ASSERT_TRUE(tag.Found);
    // The first tag reaches only to 4587. This is what sends the file to ReadChain, which refuses
    // a file whose first tag covers it all.
    EXPECT_FALSE(tag.CoversFile);
    std::vector<TPiece> pieces;
    ASSERT_TRUE(ReadChain(bytes, tag, Plain128Size, &pieces));
    ASSERT_EQ(pieces.size(), 3u);
    // The first from its first audio frame, each later one from its tag's
    // frame, which plays as one more frame.
    const int64_t size = Plain128Size;
    EXPECT_EQ(pieces[0].Offset, size);
    // End is one past the last byte, so here it equals the next piece's Offset.
    EXPECT_EQ(pieces[0].End, 11 * size);
    EXPECT_EQ(pieces[0].FirstFrame, 0);
    EXPECT_EQ(pieces[0].Frames, 10);
    EXPECT_EQ(pieces[1].Offset, 11 * size);
    EXPECT_EQ(pieces[1].End, 17 * size);
    // The sum of the frames of the pieces before it: 10 here, and 10 + 6 = 16 for the third.
    EXPECT_EQ(pieces[1].FirstFrame, 10);
    EXPECT_EQ(pieces[1].Frames, 6);
    EXPECT_EQ(pieces[2].Offset, 17 * size);
    EXPECT_EQ(pieces[2].End, 25 * size);
    EXPECT_EQ(pieces[2].FirstFrame, 16);
    EXPECT_EQ(pieces[2].Frames, 8);
}

TEST(ScannerChain, NoChainWhereATagLiesOrDiffers)
{
    const THeaderBits other{Mpeg1, Layer3, 9, 1};  // 48 kHz: 384 bytes
    struct TCase {
        const char *Name;
        std::vector<unsigned char> Second;
        std::string Tail;
    };
    // The first piece is honest in every row, so the refusal must come from the second or from
    // what follows it. Too large a byte count points past the end of the file; one of 4 * 417 ends
    // two frames early, at a frame without a tag. 500 frames in 2502 bytes fail as implausible.
    const TCase cases[] = {
        {"bytes past the end", Piece(Plain128, Plain128Size, 5, {"Info", 5, 60 * 417}), ""},
        {"bytes short of the end", Piece(Plain128, Plain128Size, 5, {"Info", 5, 4 * 417}), ""},
        {"frames the bytes cannot hold", Piece(Plain128, Plain128Size, 5, {"Info", 500, 6 * 417}), ""},
        {"edited since", Piece(Plain128, Plain128Size, 5, {"Info", 5, 6 * 417, true, true}), ""},
        {"another rate", Piece(other, 384, 5), ""},
        {"no tag", [] {
             std::vector<unsigned char> plain;
             // Six frames, as many as a piece of five makes with its tag.
             for (int i = 0; i < 6; ++i)
                 Append(&plain, Frame(Plain128, Plain128Size));
             return plain;
         }(),
         ""},
        {"junk after the last", Piece(Plain128, Plain128Size, 5), std::string(300, 'j')},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.Name);
        std::vector<unsigned char> file = Piece(Plain128, Plain128Size, 10);
        Append(&file, c.Second);
        file.insert(file.end(), c.Tail.begin(), c.Tail.end());
        TMemoryBytes bytes(file);
        const TTag tag = ReadTag(bytes, Plain128Size, int64_t(file.size()));
        ASSERT_TRUE(tag.Found);
        std::vector<TPiece> pieces;
        EXPECT_FALSE(ReadChain(bytes, tag, Plain128Size, &pieces));
        // The first piece was good, but a broken chain must not leave it behind as half a result.
        EXPECT_TRUE(pieces.empty());
    }
}

TEST(ScannerChain, NoneWhereTheFirstTagCoversTheFile)
{
    const auto file = Piece(Plain128, Plain128Size, 10);
    TMemoryBytes bytes(file);
    const TTag tag = ReadTag(bytes, Plain128Size, int64_t(file.size()));
    // States the condition the refusal below rests on: with one piece there is nothing to chain.
    ASSERT_TRUE(tag.CoversFile);
    std::vector<TPiece> pieces;
    EXPECT_FALSE(ReadChain(bytes, tag, Plain128Size, &pieces));
}

// An ID3v2 tag of the given version with body bytes of text after its
// header, and its footer where it says it has one.
std::vector<unsigned char> Id3v2(int version, int body, bool footer = false)
{
    // The size is written seven bits to a byte, with each top bit clear: 300 = 2 * 128 + 44
    // becomes 00 00 02 2C. It counts the body alone, neither these ten bytes nor the footer.
    std::vector<unsigned char> tag{'I', 'D', '3', static_cast<unsigned char>(version), 0,
                                   static_cast<unsigned char>(footer ? 0x10 : 0),
                                   static_cast<unsigned char>((body >> 21) & 0x7F),
                                   static_cast<unsigned char>((body >> 14) & 0x7F),
                                   static_cast<unsigned char>((body >> 7) & 0x7F),
                                   static_cast<unsigned char>(body & 0x7F)};
    tag.resize(tag.size() + size_t(body), 'T');
    if (footer) {
        // The footer repeats the header with its letters reversed. It is built in a vector of its
        // own because Append cannot take its bytes from the vector it extends.
        std::vector<unsigned char> end(tag.begin(), tag.begin() + 10);
        end[0] = '3', end[1] = 'D', end[2] = 'I';
        Append(&tag, end);
    }
    return tag;
}

std::vector<unsigned char> Id3v1()
{
    std::vector<unsigned char> tag(128, ' ');
    memcpy(tag.data(), "TAG", 3);
    return tag;
}

TEST(ScannerId3, TheSizeOfATag)
{
    // The footer bit counts only in ID3v2.4: with it the tag is 10 + 300 + 10 = 320 bytes, while
    // the same bit in an ID3v2.3 tag leaves 310. A body of 70000 needs a third size byte, as two
    // hold no more than 16383. A size byte with its top bit set, or version 255, cannot be a tag,
    // and nine bytes are fewer than a header.
    const struct {
        const char *Name;
        std::vector<unsigned char> Bytes;
        // How many bytes TagSize is given; 0 means all of them.
        size_t AtHand;
        // The whole tag, header and footer included, so the distance to what follows it; 0 means
        // that no tag starts here.
        int64_t Size;
    } cases[] = {
        {"ID3v2.3", Id3v2(3, 300), 0, 310},
        {"ID3v2.4 with a footer", Id3v2(4, 300, true), 0, 320},
        {"ID3v2.3 says no footer", [] { auto t = Id3v2(3, 300); t[5] = 0x10; return t; }(), 0, 310},
        {"a body past 16 KB", Id3v2(3, 70000), 0, 70010},
        {"ID3v1", Id3v1(), 0, 128},
        {"a size byte with its top bit", [] { auto t = Id3v2(3, 300); t[8] |= 0x80; return t; }(), 0, 0},
        {"version 255", [] { auto t = Id3v2(3, 300); t[3] = 0xFF; return t; }(), 0, 0},
        {"too little at hand", Id3v2(3, 300), 9, 0},
        {"a frame", Frame(Plain128, Plain128Size), 0, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.Name);
        EXPECT_EQ(TagSize(c.Bytes.data(), c.AtHand ? c.AtHand : c.Bytes.size()), c.Size);
    }
}

// Pieces as an encoder writes them, with an ID3v2 tag before and an
// ID3v1 tag after each, joined: the tags chain past them.
TEST(ScannerChain, PastTheId3TagsOfEachPiece)
{
    // Three versions of the tag, one with a footer and a body of 90000 bytes, so the next piece
    // can start far beyond the end of the one before.
    const std::vector<unsigned char> before[] = {Id3v2(3, 200), Id3v2(4, 90000, true), Id3v2(2, 20)};
    const int frames[] = {10, 5, 40};
    std::vector<unsigned char> file;
    std::vector<int64_t> starts;
    for (size_t i = 0; i < 3; ++i) {
        Append(&file, before[i]);
        // Taken after the ID3v2 tag, so this is the offset of the piece's Xing/Info frame.
        starts.push_back(int64_t(file.size()));
        Append(&file, Piece(Plain128, Plain128Size, frames[i]));
        Append(&file, Id3v1());
    }
    TMemoryBytes bytes(file);
    const int64_t firstAudio = starts[0] + Plain128Size;
    const TTag tag = ReadTag(bytes, firstAudio, int64_t(file.size()));
    ASSERT_TRUE(tag.Found);
    std::vector<TPiece> pieces;
    ASSERT_TRUE(ReadChain(bytes, tag, firstAudio, &pieces));
    ASSERT_EQ(pieces.size(), 3u);
    EXPECT_EQ(pieces[0].Offset, firstAudio);
    EXPECT_EQ(pieces[0].Frames, 10);
    for (size_t i = 1; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(pieces[i].Offset, starts[i]);
        // The end of the frames, before the ID3v1 tag. Unlike in pieces that touch, it is not the
        // next piece's Offset.
        EXPECT_EQ(pieces[i].End, starts[i] + (frames[i] + 1) * Plain128Size);
        EXPECT_EQ(pieces[i].Frames, frames[i] + 1);
    }
    EXPECT_EQ(pieces[2].FirstFrame, 10 + 6);

    // Junk where a tag would be breaks the chain.
    std::vector<unsigned char> junk = file;
    // The first letter of the second piece's ID3v2 tag, whose length of 90020 bytes is taken off
    // its frame's start. The first piece is untouched, so the tag read from the whole file still
    // holds for this copy.
    junk[size_t(starts[1]) - before[1].size()] = 'X';
    TMemoryBytes junkBytes(junk);
    EXPECT_FALSE(ReadChain(junkBytes, tag, firstAudio, &pieces));
}

// ---- The quick pass

TEST(ScannerWalk, PlainStreamsOfEveryVersionAndLayer)
{
    for (const auto &c : HeaderCases) {
        SCOPED_TRACE(c.Name);
        std::vector<unsigned char> file;
        // Forty frames reach the steps at 0, 16 and 32, so the index has three entries. The
        // offsets below are written with a plain 16 and have to follow if ScanIndexStep changes.
        for (int i = 0; i < 40; ++i)
            Append(&file, Frame(c.Bits, c.Size));
        TMemoryBytes bytes(file);
        TScan scan;
        ASSERT_TRUE(WalkHeaders(bytes, 0, int64_t(file.size()), &scan));
        EXPECT_EQ(scan.Frames, 40);
        EXPECT_EQ(scan.Samples, 40 * c.Samples);
        EXPECT_EQ(scan.FirstRate, c.Rate);
        EXPECT_EQ(scan.MaxRate, c.Rate);
        EXPECT_EQ(scan.MaxChannels, c.Channels);
        EXPECT_FALSE(scan.Mixed);
        EXPECT_EQ(scan.MinSize, c.Size);
        // One run, because each frame has the same rate.
        ASSERT_EQ(scan.Runs.size(), 1u);
        EXPECT_EQ(scan.Runs[0].second, c.Rate);
        // Every ScanIndexStep-th frame; the samples before each follow from
        // the one rate, and are not kept.
        const std::vector<off_t> index{0, off_t(16 * c.Size), off_t(32 * c.Size)};
        EXPECT_EQ(scan.Index, index);
        EXPECT_TRUE(scan.IndexSamples.empty());
    }
}

TEST(ScannerWalk, OnlyPlainStreams)
{
    const THeaderBits padded{Mpeg1, Layer3, 9, 0, true};
    const THeaderBits otherRate{Mpeg1, Layer3, 9, 1};
    const THeaderBits otherLayer{Mpeg1, Layer2, 9, 0};
    const THeaderBits free{Mpeg1, Layer3, 0, 0};
    struct TCase {
        const char *Name;
        std::vector<std::pair<THeaderBits, int>> Frames;
        std::string Tail;
        int Cut;
        // What WalkHeaders returns. It takes a stream only if its frames follow each other to the
        // end, apart from ID3 tags, with one layer and one sample rate.
        bool Plain;
        // Zero in the refused rows: a scan that fails must not report the frames it had passed.
        int64_t Count;
    };
    const std::string id3v1 = "TAG" + std::string(125, 'x');
    // Padding may vary from frame to frame. Free format is refused even though its frames do
    // follow each other, since their headers do not give the size needed to step to the next.
    const TCase cases[] = {
        {"padded and not", {{Plain128, 417}, {padded, 418}, {Plain128, 417}, {padded, 418}}, "", 0, true, 4},
        {"before an ID3v1 tag", {{Plain128, 417}, {Plain128, 417}}, id3v1, 0, true, 2},
        {"junk after", {{Plain128, 417}, {Plain128, 417}}, std::string(200, 'j'), 0, false, 0},
        {"cut in its last frame", {{Plain128, 417}, {Plain128, 417}}, "", 1, false, 0},
        {"another rate", {{Plain128, 417}, {otherRate, 384}, {Plain128, 417}}, "", 0, false, 0},
        {"another layer", {{Plain128, 417}, {otherLayer, 417}}, "", 0, false, 0},
        {"free format", {{free, 653}, {free, 653}}, "", 0, false, 0},
        {"no frame", {}, std::string(500, 'j'), 0, false, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.Name);
        std::vector<unsigned char> file;
        for (const auto &[bits, size] : c.Frames)
            Append(&file, Frame(bits, size));
        file.insert(file.end(), c.Tail.begin(), c.Tail.end());
        file.resize(file.size() - size_t(c.Cut));
        TMemoryBytes bytes(file);
        TScan scan;
        ASSERT_EQ(WalkHeaders(bytes, 0, int64_t(file.size()), &scan), c.Plain);
        EXPECT_EQ(scan.Frames, c.Count);
    }
}

// Tagless pieces joined with their ID3 tags: the pass steps over each
// tag, wherever it falls against the index's steps and the pass's blocks,
// and its index holds frames only.
TEST(ScannerWalk, OverTheId3TagsOfJoinedPieces)
{
    const THeaderBits padded{Mpeg1, Layer3, 9, 0, true};
    struct TCase {
        const char *Name;
        int Pieces, FramesEach, TagBody;
        bool Footer, WithId3v1;
    };
    // With 7 frames a piece the index steps fall inside pieces; with 16 each step falls on the
    // first frame after a tag, where the index must hold the frame and not the tag before it. The
    // last row makes 90000 frames, about 37.6 million bytes.
    const TCase cases[] = {
        {"short pieces, small tags", 5, 7, 100, false, true},
        {"on the index's steps", 3, 16, 300, false, false},
        {"tags larger than a block of the pass", 3, 40, 1200000, true, true},
        {"long pieces over several blocks", 2, 4000, 5000, false, true},
        {"a stream long enough for the pass's large blocks", 3, 30000, 1200000, false, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.Name);
        std::vector<unsigned char> file;
        std::vector<off_t> frameStarts;
        for (int piece = 0; piece < c.Pieces; ++piece) {
            Append(&file, Id3v2(c.Footer ? 4 : 3, c.TagBody, c.Footer));
            for (int i = 0; i < c.FramesEach; ++i) {
                frameStarts.push_back(off_t(file.size()));
                // Each third frame is padded, so an index entry cannot be worked out by
                // multiplying one size.
                Append(&file, i % 3 == 0 ? Frame(padded, Plain128Size + 1) : Frame(Plain128, Plain128Size));
            }
            if (c.WithId3v1)
                Append(&file, Id3v1());
        }
        TMemoryBytes bytes(file);
        TScan scan;
        // Starts at the first frame, past the first ID3v2 tag; the later tags are met on the way.
        ASSERT_TRUE(WalkHeaders(bytes, off_t(frameStarts[0]), int64_t(file.size()), &scan));
        EXPECT_EQ(scan.Frames, int64_t(frameStarts.size()));
        std::vector<off_t> index;
        // Counted over all pieces together: the steps do not start again at a new piece.
        for (size_t i = 0; i < frameStarts.size(); i += ScanIndexStep)
            index.push_back(frameStarts[i]);
        EXPECT_EQ(scan.Index, index);
        EXPECT_EQ(scan.MinSize, Plain128Size);

        // A tag that claims more than the file holds is no stream's end.
        std::vector<unsigned char> cut = file;
        // 1010 bytes of tag, of which the cut leaves 1000: the header is whole, but the size it
        // gives reaches past the end of the file.
        Append(&cut, Id3v2(3, 1000));
        cut.resize(cut.size() - 10);
        TMemoryBytes cutBytes(cut);
        EXPECT_FALSE(WalkHeaders(cutBytes, off_t(frameStarts[0]), int64_t(cut.size()), &scan));
    }
}

// A run of frames alike is checked a step at a time: one frame unlike the
// others, wherever it falls in a step, is seen, and one that differs only
// in bits that do not decide its size or channels is not.
TEST(ScannerWalk, EveryHeaderOfAStepCounts)
{
    const THeaderBits mono{Mpeg1, Layer3, 9, 0, false, Mono};
    const THeaderBits stereo{Mpeg1, Layer3, 9, 0, false, Joint};
    const THeaderBits crc{Mpeg1, Layer3, 9, 0, false, Mono, true};
    const THeaderBits padded{Mpeg1, Layer3, 9, 0, true, Mono};
    const THeaderBits faster{Mpeg1, Layer3, 10, 0, false, Mono};
    const THeaderBits otherLayer{Mpeg1, Layer2, 9, 0, false, Mono};
    struct TCase {
        const char *Name;
        THeaderBits Odd;
        int OddSize;
        bool Plain;
        int Channels, MinSize;
    };
    // Only another layer ends the scan. Two channels in one frame raise MaxChannels for the whole
    // stream, and a faster frame of 522 bytes leaves MinSize at 417.
    const TCase cases[] = {
        {"two channels", stereo, Plain128Size, true, 2, Plain128Size},
        {"a CRC", crc, Plain128Size, true, 1, Plain128Size},
        {"padded", padded, Plain128Size + 1, true, 1, Plain128Size},
        {"another bit rate", faster, 522, true, 1, Plain128Size},
        {"another layer", otherLayer, Plain128Size, false, 1, Plain128Size},
    };
    // Three whole steps of the index, so the odd frame is tried at every position in a step, its
    // first and last included.
    constexpr int Frames = 3 * ScanIndexStep;
    for (const auto &c : cases) {
        // Begins at 1 so that the first frame is always of the common kind.
        for (int odd = 1; odd < Frames; ++odd) {
            SCOPED_TRACE(std::string(c.Name) + " at frame " + std::to_string(odd));
            std::vector<unsigned char> file;
            std::vector<off_t> index;
            for (int i = 0; i < Frames; ++i) {
                if (i % ScanIndexStep == 0)
                    index.push_back(off_t(file.size()));
                Append(&file, i == odd ? Frame(c.Odd, c.OddSize) : Frame(mono, Plain128Size));
            }
            TMemoryBytes bytes(file);
            TScan scan;
            ASSERT_EQ(WalkHeaders(bytes, 0, int64_t(file.size()), &scan), c.Plain);
            if (!c.Plain)
                continue;
            EXPECT_EQ(scan.Frames, Frames);
            EXPECT_EQ(scan.MaxChannels, c.Channels);
            EXPECT_EQ(scan.MinSize, c.MinSize);
            // An odd frame of another size moves every later entry: with the padded one at frame 5
            // the second entry is 16 * 417 + 1 = 6673.
            EXPECT_EQ(scan.Index, index);
        }
    }
}

TEST(ScannerWalk, FromTheFirstAudioFrame)
{
    std::vector<unsigned char> file(777, 'j');
    for (int i = 0; i < 20; ++i)
        Append(&file, Frame(Plain128, Plain128Size));
    TMemoryBytes bytes(file);
    TScan scan;
    ASSERT_TRUE(WalkHeaders(bytes, 777, int64_t(file.size()), &scan));
    EXPECT_EQ(scan.Frames, 20);
    ASSERT_EQ(scan.Index.size(), 2u);
    EXPECT_EQ(scan.Index[0], 777);
    // Offsets are those of the file, not counted from where the walk began: 777 + 6672 = 7449.
    EXPECT_EQ(scan.Index[1], 777 + 16 * Plain128Size);
    // The walk does not search for a first frame: it must be given the exact start of one.
    EXPECT_FALSE(WalkHeaders(bytes, 0, int64_t(file.size()), &scan)) << "junk is no frame";
}

} // namespace
