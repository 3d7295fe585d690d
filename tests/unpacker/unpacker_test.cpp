// The real Unpacker.tpx over the real Feeder.tpx, on our fixtures, checked
// against the mpg123 command-line player's decode of the same files.

#include "support/Fixtures.h"
#include "support/PluginChain.h"
#include "support/Sinad.h"

#include <gtest/gtest.h>

#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>

namespace {

struct TGoodCase {
    const char *Fixture;
    uint32_t Rate;
    uint32_t Channels;
    const char *InfoText;
    bool ExactSourceLength;  // lame with an Info tag: gapless to the sample
};

const TGoodCase GoodCases[] = {
    {"cbr192.mp3", 44100, 2, "MPEG-1 L3, 192 kbit/s, 44.1 kHz, joint stereo", true},
    {"vbr.mp3", 44100, 2, "MPEG-1 L3, VBR, 44.1 kHz, joint stereo", true},
    {"id3v2.mp3", 44100, 2, "MPEG-1 L3, 128 kbit/s, 44.1 kHz, joint stereo", true},
    {"mono.mp3", 44100, 1, "MPEG-1 L3, 96 kbit/s, 44.1 kHz, mono", true},
    {"mpeg2_22050.mp3", 22050, 2, "MPEG-2 L3, 64 kbit/s, 22.05 kHz, joint stereo", true},
    {"mpeg2_24000_mono.mp3", 24000, 1, "MPEG-2 L3, 64 kbit/s, 24 kHz, mono", true},
    {"mpeg2_22050_mono.mp3", 22050, 1, "MPEG-2 L3, 64 kbit/s, 22.05 kHz, mono", true},
    {"mpeg25_8000.mp3", 8000, 1, "MPEG-2.5 L3, 24 kbit/s, 8 kHz, mono", true},
    {"mpeg25_11025.mp3", 11025, 2, "MPEG-2.5 L3, 32 kbit/s, 11.025 kHz, joint stereo", true},
    {"mpeg2_free.mp3", 24000, 2, "MPEG-2 L3, free format, 100 kbit/s, 24 kHz, joint stereo", true},
    {"crc.mp3", 44100, 2, "MPEG-1 L3, 160 kbit/s, 44.1 kHz, joint stereo", true},
    {"free.mp3", 44100, 2, "MPEG-1 L3, free format, 200 kbit/s, 44.1 kHz, joint stereo", true},
    {"concat_part2.mp3", 24000, 1, "MPEG-2 L3, 32 kbit/s, 24 kHz, mono", false},
    // No tag: the text tells the first frame's bit rate.
    {"tagless_vbr.mp3", 44100, 2, "MPEG-1 L3, 256 kbit/s, 44.1 kHz, joint stereo", false},
    {"tagless_crc.mp3", 44100, 2, "MPEG-1 L3, 160 kbit/s, 44.1 kHz, joint stereo", false},
    {"tagless_mpeg2_8k.mp3", 24000, 1, "MPEG-2 L3, 8 kbit/s, 24 kHz, mono", false},
    {"tagless_mpeg25.mp3", 11025, 2, "MPEG-2.5 L3, 32 kbit/s, 11.025 kHz, joint stereo", false},
    {"layer2.mp2", 48000, 2, "MPEG-1 L2, 192 kbit/s, 48 kHz, stereo", false},
    {"layer2_mono.mp2", 32000, 1, "MPEG-1 L2, 64 kbit/s, 32 kHz, mono", false},
    {"layer2_free.mp2", 44100, 2, "MPEG-1 L2, free format, 200 kbit/s, 44.1 kHz, stereo", false},
    {"layer1.mp1", 48000, 2, "MPEG-1 L1, 128 kbit/s, 48 kHz, stereo", false},
    {"layer1_mono.mp1", 48000, 1, "MPEG-1 L1, 128 kbit/s, 48 kHz, mono", false},
    {"truncated.mp3", 44100, 2, "MPEG-1 L3, 192 kbit/s, 44.1 kHz, joint stereo", false},
    {"bigtag.mp3", 44100, 2, "MPEG-1 L3, 192 kbit/s, 44.1 kHz, joint stereo", false},
    // Good frames, then random bytes: plays what libmpg123 decodes of it.
    {"damaged.mp3", 44100, 2, "MPEG-1 L3, 128 kbit/s, 44.1 kHz, joint stereo", false},
    // Three tagged copies joined: no tag covers the whole.
    {"joined.mp3", 44100, 2, "MPEG-1 L3, 192 kbit/s, 44.1 kHz, joint stereo", false},
};

std::string InfoTextOf(TPluginRecord &decoder, int32_t size = 256)
{
    std::vector<char> buffer(size_t(size) + 16, 'X');
    decoder.GetInfoText(&decoder, buffer.data(), size);
    return std::string(buffer.data());
}

class UnpackerGood : public ::testing::TestWithParam<TGoodCase> {};

TEST_P(UnpackerGood, DecodesLikeTheOracle)
{
    const TGoodCase &c = GetParam();
    TChain chain;
    ASSERT_TRUE(chain.Open(FixturePath(c.Fixture))) << chain.Decoder.GetErrorText(&chain.Decoder);
    EXPECT_EQ(chain.Decoder.ErrorCode, 0);
    EXPECT_EQ(chain.Reader.ErrorCode, 0);
    EXPECT_NE(chain.Decoder.Opened, 0);
    const TPluginFormat *format = chain.Decoder.GetFormat(&chain.Decoder);
    ASSERT_NE(format, nullptr);
    EXPECT_EQ(format->Rate, c.Rate);
    EXPECT_EQ(format->Channels, c.Channels);
    EXPECT_EQ(format->BitsPerSample, 16u);
    EXPECT_EQ(InfoTextOf(chain.Decoder), c.InfoText);
    EXPECT_EQ(chain.Decoder.GetPosition(&chain.Decoder), 0);

    const int32_t length = chain.Decoder.GetLength(&chain.Decoder);
    bool error = false;
    std::vector<int16_t> pcm = chain.ReadAll(16384, &error);
    EXPECT_FALSE(error);
    const std::vector<int16_t> oracle = OracleDecode(FixturePath(c.Fixture));
    ASSERT_EQ(pcm.size(), oracle.size());
    EXPECT_TRUE(pcm == oracle) << "samples differ from mpg123's";
    EXPECT_EQ(int64_t(pcm.size()), int64_t(length) * c.Channels) << "length is what plays";
    EXPECT_EQ(chain.Decoder.GetPosition(&chain.Decoder), length);
    int16_t spare[4];
    EXPECT_EQ(chain.Decoder.ChainRead(&chain.Decoder, spare, sizeof spare), 0) << "stays at the end";

    if (c.ExactSourceLength) {
        auto frames = SourceFrames();
        ASSERT_TRUE(frames.count(c.Fixture));
        EXPECT_EQ(length, frames[c.Fixture]) << "frames of the synthesized source";
    }

    chain.Decoder.CloseStream(&chain.Decoder);
    EXPECT_EQ(chain.Decoder.Opened, 0);
    EXPECT_EQ(chain.Decoder.Instance, nullptr);
    EXPECT_EQ(chain.Reader.Instance, nullptr) << "closing the decoder closes the reader";
    EXPECT_EQ(InfoTextOf(chain.Decoder), "");
}

INSTANTIATE_TEST_SUITE_P(Table, UnpackerGood, ::testing::ValuesIn(GoodCases),
                         [](const auto &test) {
                             std::string name = test.param.Fixture;
                             std::replace_if(name.begin(), name.end(), [](char ch) { return !isalnum(ch); }, '_');
                             return name;
                         });

// A tag that counts the whole file gives the length with no scan. The same
// file with bytes after its audio, which its tag does not count, is
// scanned instead: both ways give the same length and the same sound.
TEST(Unpacker, TagLengthIsTheScannedLength)
{
    for (const TGoodCase &c : GoodCases) {
        if (!c.ExactSourceLength)
            continue;
        SCOPED_TRACE(c.Fixture);
        TChain tagged;
        ASSERT_TRUE(tagged.Open(FixturePath(c.Fixture)));
        const std::vector<int16_t> fromTag = tagged.ReadAll();
        TScratchCopy copy(c.Fixture);
        {
            std::ofstream out(copy.Path, std::ios::binary | std::ios::app);
            out << "trailing bytes no tag counts";
        }
        TChain scanned;
        ASSERT_TRUE(scanned.Open(copy.Path));
        EXPECT_EQ(scanned.Decoder.GetLength(&scanned.Decoder), tagged.Decoder.GetLength(&tagged.Decoder));
        EXPECT_TRUE(scanned.ReadAll() == fromTag);
    }
}

// A seek restarts libmpg123's synthesis with other state than a continuous
// decode, so the samples after it can differ from the oracle's in the last
// bit; a wrong position differs by far more than that.
void ExpectSameAfterSeek(const std::vector<int16_t> &got, const int16_t *want, size_t count)
{
    ASSERT_EQ(got.size(), count);
    size_t differing = 0;
    int worst = 0;
    for (size_t i = 0; i < count; ++i) {
        int d = std::abs(int(got[i]) - int(want[i]));
        if (d) {
            ++differing;
            worst = std::max(worst, d);
        }
    }
    EXPECT_LE(worst, 1);
    EXPECT_LE(differing, count / 200) << "of " << count;
}

class UnpackerSeek : public ::testing::TestWithParam<TGoodCase> {};

TEST_P(UnpackerSeek, LandsOnTheFrame)
{
    const TGoodCase &c = GetParam();
    TChain chain;
    ASSERT_TRUE(chain.Open(FixturePath(c.Fixture)));
    const std::vector<int16_t> oracle = OracleDecode(FixturePath(c.Fixture));
    const int32_t length = chain.Decoder.GetLength(&chain.Decoder);
    ASSERT_EQ(int64_t(oracle.size()), int64_t(length) * c.Channels);
    // Frame lengths of the layers: 384, 576, 1152.
    const int32_t targets[] = {
        1, 383, 384, 385, 575, 576, 577, 1151, 1152, 1153, 10 * 1152, length / 3, length / 2 + 7,
        length - 1153, length - 577, length - 1, length, length + 1000, 0, -5};
    for (int32_t target : targets) {
        SCOPED_TRACE(testing::Message() << "SetPosition(" << target << ") of " << length);
        const int32_t expected = std::clamp(target, 0, length);
        // From somewhere else, so each seek really moves.
        int16_t warm[4096];
        ASSERT_GE(chain.Decoder.ChainRead(&chain.Decoder, warm, sizeof warm), 0);
        chain.Decoder.SetPosition(&chain.Decoder, target);
        ASSERT_EQ(chain.Decoder.ErrorCode, 0);
        EXPECT_EQ(chain.Decoder.GetPosition(&chain.Decoder), expected);
        // Read up to 3000 frames from there.
        std::vector<int16_t> got = chain.ReadAll(4000 * 2 * int32_t(c.Channels) / 3, nullptr, 3000 * c.Channels);
        got.resize(std::min(got.size(), size_t(3000) * c.Channels));
        const size_t count = std::min<size_t>(3000, size_t(length - expected)) * c.Channels;
        const int16_t *want = oracle.data() + size_t(expected) * c.Channels;
        if (expected == 0) {
            ASSERT_EQ(got.size(), count);
            EXPECT_TRUE(std::equal(got.begin(), got.end(), want)) << "the start is bit-exact";
        } else {
            ExpectSameAfterSeek(got, want, count);
        }
    }
}

size_t CountDiffering(const std::vector<int16_t> &got, const int16_t *want)
{
    size_t differing = 0;
    for (size_t i = 0; i < got.size(); ++i)
        differing += got[i] != want[i];
    return differing;
}

// Seeks to target and reads what plays from there: 2048 frames, or up to
// the end.
void ReadAfterSeek(TChain &chain, int32_t target, int32_t length, uint32_t channels, std::vector<int16_t> &got)
{
    chain.Decoder.SetPosition(&chain.Decoder, target);
    ASSERT_EQ(chain.Decoder.ErrorCode, 0);
    ASSERT_EQ(chain.Decoder.GetPosition(&chain.Decoder), target);
    const size_t count = size_t(std::min<int32_t>(2048, length - target)) * channels;
    got = chain.ReadAll(16384, nullptr, count);
    got.resize(std::min(got.size(), count));
    ASSERT_EQ(got.size(), count);
}

// After any seek, the 2048 frames that follow are those of continuous play
// bit for bit: the decoder has no fade-in of its own. Seeks go forward and
// back, to frames of every layer's lengths and to places no index entry
// holds.
TEST_P(UnpackerSeek, ExactLikeContinuousPlay)
{
    const TGoodCase &c = GetParam();
    TChain chain;
    ASSERT_TRUE(chain.Open(FixturePath(c.Fixture)));
    const std::vector<int16_t> pcm = chain.ReadAll();
    const int32_t length = chain.Decoder.GetLength(&chain.Decoder);
    ASSERT_EQ(int64_t(pcm.size()), int64_t(length) * c.Channels);
    std::vector<int32_t> targets{1, 383, 577, 1153, 4000, 16 * 1152 + 3, length - 2049, length - 1};
    for (int32_t k = 1; k < 14; ++k)
        targets.push_back(int32_t(int64_t(length) * (k % 2 ? 14 - k : k) / 14 + 37 * k));
    for (int32_t k = 1; k < 60; ++k)
        targets.push_back(int32_t(int64_t(length) * k / 60 + k));
    for (int32_t target : targets) {
        if (target <= 0 || target >= length)
            continue;
        SCOPED_TRACE(testing::Message() << "SetPosition(" << target << ") of " << length);
        std::vector<int16_t> got;
        ASSERT_NO_FATAL_FAILURE(ReadAfterSeek(chain, target, length, c.Channels, got));
        const int16_t *want = pcm.data() + size_t(target) * c.Channels;
        EXPECT_EQ(CountDiffering(got, want), 0) << "samples unlike continuous play";
    }
}

INSTANTIATE_TEST_SUITE_P(Table, UnpackerSeek, ::testing::ValuesIn(GoodCases),
                         [](const auto &test) {
                             std::string name = test.param.Fixture;
                             std::replace_if(name.begin(), name.end(), [](char ch) { return !isalnum(ch); }, '_');
                             return name;
                         });

// Joined files: libmpg123 cuts the first piece's padding where that piece
// ends. Seeks before and after that place, each read on across the next
// piece's start.
TEST(Unpacker, JoinedSeeksReadOnAcrossThePieces)
{
    TChain chain;
    ASSERT_TRUE(chain.Open(FixturePath("joined.mp3")));
    const std::vector<int16_t> oracle = OracleDecode(FixturePath("joined.mp3"));
    const int32_t length = chain.Decoder.GetLength(&chain.Decoder);
    ASSERT_EQ(int64_t(oracle.size()), int64_t(length) * 2);
    const int64_t piece = int64_t(SourceFrames()["cbr192.mp3"]);
    for (int64_t target : {int64_t(1000), piece - 5000, piece + 1000, 2 * piece - 3000}) {
        SCOPED_TRACE(testing::Message() << "SetPosition(" << target << ")");
        chain.Decoder.SetPosition(&chain.Decoder, int32_t(target));
        ASSERT_EQ(chain.Decoder.GetPosition(&chain.Decoder), target);
        const size_t count = size_t(std::min<int64_t>(piece + 10000, length - target)) * 2;
        std::vector<int16_t> got = chain.ReadAll(16384, nullptr, count);
        got.resize(std::min(got.size(), count));
        ExpectSameAfterSeek(got, oracle.data() + target * 2, count);
    }
}

// A reader between the decoder and the Feeder that counts the bytes the
// decoder reads.
struct TCountingSource {
    TPluginRecord Proxy{};
    TPluginRecord *Real = nullptr;
    int64_t Bytes = 0;

    static TCountingSource *Of(TPluginRecord *self) { return static_cast<TCountingSource *>(self->Instance); }
    static void Sync(TPluginRecord *self) { self->ErrorCode = Of(self)->Real->ErrorCode; }
    static int32_t TP_CALL Open(TPluginRecord *self)
    {
        // A closed copy of this record, as the decoder opens to read on its
        // own, counts nothing and opens nothing.
        if (!Of(self))
            return 0;
        const int32_t rc = Of(self)->Real->OpenStream(Of(self)->Real);
        Sync(self);
        return rc;
    }
    static void TP_CALL Close(TPluginRecord *self) { Of(self)->Real->CloseStream(Of(self)->Real); }
    static int32_t TP_CALL Read(TPluginRecord *self, void *buffer, int32_t size)
    {
        const int32_t got = Of(self)->Real->ChainRead(Of(self)->Real, buffer, size);
        if (got > 0)
            Of(self)->Bytes += got;
        Sync(self);
        return got;
    }
    static int64_t TP_CALL Seek(TPluginRecord *self, int64_t offset, int32_t whence)
    {
        const int64_t at = Of(self)->Real->ChainSeek(Of(self)->Real, offset, whence);
        Sync(self);
        return at;
    }
    static const char *TP_CALL Error(TPluginRecord *self) { return Of(self)->Real->GetErrorText(Of(self)->Real); }

    explicit TCountingSource(TChain &chain) : Real(&chain.Reader)
    {
        Proxy = chain.Reader;
        Proxy.Instance = this;
        Proxy.OpenStream = Open;
        Proxy.CloseStream = Close;
        Proxy.ChainRead = Read;
        Proxy.ChainSeek = Seek;
        Proxy.GetErrorText = Error;
        chain.Decoder.Source = &Proxy;
    }
};

// Pieces of three kinds, each with its own tag: 256 kbit/s, VBR, 192
// kbit/s, then the first two again.
const char *const ChainedPieces[] = {"piece256.mp3", "piece_vbr.mp3", "cbr192.mp3", "piece256.mp3", "piece_vbr.mp3"};

std::vector<char> ChainedBytes(std::vector<size_t> *starts = nullptr)
{
    std::vector<char> bytes;
    for (const char *piece : ChainedPieces) {
        if (starts)
            starts->push_back(bytes.size());
        const std::vector<char> more = FileBytes(FixturePath(piece));
        bytes.insert(bytes.end(), more.begin(), more.end());
    }
    return bytes;
}

void WriteFile(const std::string &path, const std::vector<char> &bytes)
{
    std::ofstream out(path, std::ios::binary);
    out.write(bytes.data(), std::streamsize(bytes.size()));
}

// Joined files of every version and of both layers, tagged pieces and
// tagless: seeks before, across and after each piece's end, where the
// handle from the start cuts the tagged track's padding, play on as
// continuous play does, bit for bit.
TEST(Unpacker, JoinedFilesSeekExactlyLikeContinuousPlay)
{
    struct TCase {
        const char *Name;
        std::vector<const char *> Pieces;
        uint32_t Channels;
    };
    const TCase cases[] = {
        {"mpeg1", {"cbr192.mp3", "cbr192.mp3"}, 2},
        {"mpeg1 mono", {"mono.mp3", "mono.mp3", "mono.mp3"}, 1},
        {"mpeg2 22.05 kHz mono", {"mpeg2_22050_mono.mp3", "mpeg2_22050_mono.mp3"}, 1},
        {"mpeg2 24 kHz mono", {"mpeg2_24000_mono.mp3", "mpeg2_24000_mono.mp3", "mpeg2_24000_mono.mp3"}, 1},
        {"mpeg2.5 8 kHz", {"mpeg25_8000.mp3", "mpeg25_8000.mp3", "mpeg25_8000.mp3"}, 1},
        {"mpeg2.5 8 kHz, two pieces", {"mpeg25_8000.mp3", "mpeg25_8000.mp3"}, 1},
        {"mpeg2.5 11.025 kHz", {"mpeg25_11025.mp3", "mpeg25_11025.mp3"}, 2},
        {"mpeg2.5 tagless", {"tagless_mpeg25.mp3", "tagless_mpeg25.mp3"}, 2},
        {"mpeg2 8 kbit/s tagless", {"tagless_mpeg2_8k.mp3", "tagless_mpeg2_8k.mp3"}, 1},
        {"layer ii", {"layer2_mono.mp2", "layer2_mono.mp2"}, 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.Name);
        TTempFolder temp;
        const std::string path = (temp.Path / "joined.mp3").string();
        std::vector<char> bytes;
        for (const char *piece : c.Pieces) {
            const std::vector<char> more = FileBytes(FixturePath(piece));
            bytes.insert(bytes.end(), more.begin(), more.end());
        }
        WriteFile(path, bytes);
        TChain chain;
        ASSERT_TRUE(chain.Open(path)) << chain.Decoder.GetErrorText(&chain.Decoder);
        const std::vector<int16_t> pcm = chain.ReadAll();
        const int32_t length = chain.Decoder.GetLength(&chain.Decoder);
        ASSERT_EQ(int64_t(pcm.size()), int64_t(length) * c.Channels);
        EXPECT_EQ(OracleDecode(path).size(), pcm.size()) << "the length mpg123 plays";
        const int32_t piece = length / int32_t(c.Pieces.size());
        std::vector<int32_t> targets;
        for (int32_t k = 1; k <= int32_t(c.Pieces.size()); ++k)
            for (int32_t near = -4000; near < 4000; near += 173)
                targets.push_back(k * piece + near);
        targets.push_back(piece / 3);
        for (int32_t target : targets) {
            if (target <= 0 || target >= length)
                continue;
            SCOPED_TRACE(testing::Message() << "SetPosition(" << target << ") of " << length);
            std::vector<int16_t> got;
            ASSERT_NO_FATAL_FAILURE(ReadAfterSeek(chain, target, length, c.Channels, got));
            EXPECT_EQ(CountDiffering(got, pcm.data() + size_t(target) * c.Channels), 0u)
                << "samples unlike continuous play";
        }
    }
}

// Opens path, checks its length against the oracle and seeks in it, from
// piece to piece, out of order; returns the bytes the open read.
int64_t ExpectLikeTheOracle(const std::string &path)
{
    TChain chain;
    TCountingSource counting(chain);
    EXPECT_TRUE(chain.Open(path)) << chain.Decoder.GetErrorText(&chain.Decoder);
    if (!chain.Decoder.Opened)
        return -1;
    const int64_t read = counting.Bytes;
    const std::vector<int16_t> oracle = OracleDecode(path);
    const int32_t length = chain.Decoder.GetLength(&chain.Decoder);
    EXPECT_EQ(int64_t(oracle.size()), int64_t(length) * 2);
    if (int64_t(oracle.size()) != int64_t(length) * 2)
        return read;
    for (int k : {7, 2, 9, 4, 1, 10, 5, 3, 8, 6}) {
        const int32_t target = int32_t(int64_t(length) * k / 11 + 333 * k);
        SCOPED_TRACE(testing::Message() << "SetPosition(" << target << ") of " << length);
        chain.Decoder.SetPosition(&chain.Decoder, target);
        EXPECT_EQ(chain.Decoder.ErrorCode, 0);
        EXPECT_EQ(chain.Decoder.GetPosition(&chain.Decoder), target);
        const size_t count = size_t(std::min<int64_t>(3000, length - target)) * 2;
        std::vector<int16_t> got = chain.ReadAll(16384, nullptr, count);
        got.resize(std::min(got.size(), count));
        ExpectSameAfterSeek(got, oracle.data() + size_t(target) * 2, count);
    }
    chain.Decoder.SetPosition(&chain.Decoder, 0);
    EXPECT_TRUE(chain.ReadAll() == oracle) << "the whole stream, from the start";
    return read;
}

// A file joined from pieces that keep their tags, whose byte counts lead
// from one to the next and end where the audio ends, is counted from the
// tags: the open reads a small part of it, and the length and every seek
// are the oracle's.
TEST(Unpacker, ChainedTagsCountAJoinedFile)
{
    const std::vector<char> joined = ChainedBytes();
    std::vector<char> id3v1(128, ' ');
    memcpy(id3v1.data(), "TAG", 3);
    std::vector<char> ape(32, '\0');
    memcpy(ape.data(), "APETAGEX", 8);
    ape[8] = char(0xD0), ape[9] = char(0x07);  // version 2000
    ape[12] = 32;                              // the footer alone
    const struct {
        const char *Name;
        std::vector<char> After;
    } cases[] = {{"bare", {}}, {"ID3v1 after", id3v1}, {"APEv2 after", ape}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.Name);
        TTempFolder folder;
        const std::string path = (folder.Path / "joined.mp3").string();
        std::vector<char> bytes = joined;
        bytes.insert(bytes.end(), c.After.begin(), c.After.end());
        WriteFile(path, bytes);
        const int64_t read = ExpectLikeTheOracle(path);
        EXPECT_LT(read, int64_t(bytes.size()) / 2) << "the tags count it, not a pass over the frames";
    }
}

// An ID3v2 tag of the given version with a body of body bytes, and a
// footer where version 4 says it has one.
std::vector<char> Id3v2Tag(int version, int body, bool footer = false)
{
    std::vector<char> tag{'I', 'D', '3', char(version), 0, char(footer ? 0x10 : 0), char((body >> 21) & 0x7F),
                          char((body >> 14) & 0x7F), char((body >> 7) & 0x7F), char(body & 0x7F)};
    tag.resize(tag.size() + size_t(body), 'T');
    if (footer) {
        tag.insert(tag.end(), tag.begin(), tag.begin() + 10);
        memcpy(&tag[tag.size() - 10], "3DI", 3);
    }
    return tag;
}

// Files joined with cat from pieces that each keep their ID3 tags: an
// ID3v2 tag before each piece (of each version, one larger than a block
// of the quick pass) and an ID3v1 tag after it. Where the pieces carry
// their Info tags the tags chain past the ID3 tags, and the open reads a
// small part of the file; where they carry none, one pass over the frame
// headers steps over the ID3 tags. Either way the length is a whole
// decode's and every seek lands on its sample.
TEST(Unpacker, JoinedPiecesWithTheirId3TagsBetween)
{
    std::vector<char> id3v1(128, ' ');
    memcpy(id3v1.data(), "TAG", 3);
    const std::vector<char> before[] = {Id3v2Tag(3, 400), Id3v2Tag(4, 300000, true), Id3v2Tag(2, 50),
                                        Id3v2Tag(3, 4000), Id3v2Tag(4, 100)};
    const struct {
        const char *Name;
        std::vector<const char *> Pieces;
        bool Chained;
    } cases[] = {
        {"Info tags chain", {"piece256.mp3", "piece_vbr.mp3", "cbr192.mp3", "piece256.mp3", "piece_vbr.mp3"}, true},
        {"no Info tags", {"tagless_crc.mp3", "tagless_crc.mp3", "tagless_crc.mp3"}, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.Name);
        std::vector<char> bytes;
        for (size_t i = 0; i < c.Pieces.size(); ++i) {
            bytes.insert(bytes.end(), before[i].begin(), before[i].end());
            const std::vector<char> piece = FileBytes(FixturePath(c.Pieces[i]));
            bytes.insert(bytes.end(), piece.begin(), piece.end());
            bytes.insert(bytes.end(), id3v1.begin(), id3v1.end());
        }
        TTempFolder folder;
        const std::string path = (folder.Path / "joined.mp3").string();
        WriteFile(path, bytes);
        const int64_t read = ExpectLikeTheOracle(path);
        if (c.Chained)
            EXPECT_LT(read, int64_t(bytes.size()) / 2) << "the tags count it, not a pass over the frames";
        else
            EXPECT_LT(read, int64_t(bytes.size()) * 6 / 5) << "one pass over the frames, not libmpg123's walk too";
    }
}

uint32_t Be32(const char *p)
{
    const auto *u = reinterpret_cast<const unsigned char *>(p);
    return uint32_t(u[0]) << 24 | uint32_t(u[1]) << 16 | uint32_t(u[2]) << 8 | u[3];
}

void PutBe32(char *p, uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        p[i] = char(value >> (24 - 8 * i));
}

// The encoder's checksum of its tag: CRC-16 of the frame's first 190 bytes.
void MendTagChecksum(char *frame)
{
    unsigned crc = 0;
    for (int i = 0; i < 190; ++i) {
        crc ^= static_cast<unsigned char>(frame[i]);
        for (int bit = 0; bit < 8; ++bit)
            crc = crc & 1 ? (crc >> 1) ^ 0xA001 : crc >> 1;
    }
    frame[190] = char(crc >> 8);
    frame[191] = char(crc);
}

// Where a tag in the middle does not hold (it lies, or it or what follows
// it is damaged), every frame header is read as before: the length and the
// seeks stay the oracle's. A frame count that lies, its checksum mended,
// shows only where the tag says the bit rate is constant: a VBR piece's
// count is trusted as a whole file's tag is.
TEST(Unpacker, ATagThatDoesNotHoldIsPassedOver)
{
    std::vector<size_t> starts;
    const std::vector<char> joined = ChainedBytes(&starts);
    // MPEG-1 stereo: the tag's fields follow 32 bytes of side information,
    // the frame count, then the byte count.
    auto tagOf = [&](size_t piece) { return starts[piece] + 4 + 32; };
    for (size_t piece : {1, 3}) {
        ASSERT_EQ(std::string(&joined[tagOf(piece)], 4), piece == 1 ? "Xing" : "Info");
        ASSERT_EQ(Be32(&joined[tagOf(piece) + 4]) & 3, 3u) << "frame and byte counts";
    }
    enum { Frames = 8, Bytes = 12 };
    const struct {
        const char *Name;
        size_t Piece;
        size_t Field;      // 0: the piece's first byte is broken instead
        double Change;     // times the field's value, less one
        int64_t Plus;
        bool Mend;
    } cases[] = {
        {"a byte count one too many", 1, Bytes, 0, 1, true},
        {"a byte count that ends in the middle of the piece", 1, Bytes, -0.5, 0, true},
        {"a frame count one too many, the checksum left as it was", 1, Frames, 0, 1, false},
        {"a constant rate's frame count one tenth too many", 3, Frames, 0.1, 0, true},
        {"a piece's first frame broken", 2, 0, 0, 0, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.Name);
        std::vector<char> changed = joined;
        if (c.Field) {
            char *field = &changed[tagOf(c.Piece) + c.Field];
            const int64_t was = Be32(field);
            PutBe32(field, uint32_t(was + int64_t(double(was) * c.Change) + c.Plus));
            if (c.Mend)
                MendTagChecksum(&changed[starts[c.Piece]]);
        } else {
            changed[starts[c.Piece]] = 0;
        }
        TTempFolder folder;
        const std::string path = (folder.Path / "joined.mp3").string();
        WriteFile(path, changed);
        const int64_t read = ExpectLikeTheOracle(path);
        EXPECT_GE(read, int64_t(changed.size()) * 9 / 10) << "a pass over the frames";
    }
}

// A tag's count of the whole file is taken only where it holds: the
// bytes hold that many frames (at its one bit rate where it says so, else
// at any), and frames end the audio. Else the frames are walked, and the
// length, the sound and every seek are the oracle's; a seek beyond the end
// lands there, with no chase after frames that are not in the file.
TEST(Unpacker, ATagThatClaimsTooMuchIsPassedOver)
{
    const char *const fixtures[] = {"tag_claims_a_billion.mp3", "tag_claims_four_times.mp3", "tag_over_zeros.mp3",
                                    "xing_only_tail.mp3"};
    for (const char *fixture : fixtures) {
        SCOPED_TRACE(fixture);
        TChain chain;
        ASSERT_TRUE(chain.Open(FixturePath(fixture))) << chain.Decoder.GetErrorText(&chain.Decoder);
        const TPluginFormat *format = chain.Decoder.GetFormat(&chain.Decoder);
        EXPECT_EQ(format->Rate, format->SampleRate) << "a unit of one frame";
        const size_t channels = format->Channels;
        const std::vector<int16_t> oracle = OracleDecode(FixturePath(fixture));
        const int32_t length = chain.Decoder.GetLength(&chain.Decoder);
        ASSERT_EQ(int64_t(oracle.size()), int64_t(length) * int64_t(channels));
        for (int32_t target : {INT32_MAX, length / 2 + 3, length + 1, 1000, length - 1, 0}) {
            SCOPED_TRACE(testing::Message() << "SetPosition(" << target << ") of " << length);
            chain.Decoder.SetPosition(&chain.Decoder, target);
            EXPECT_EQ(chain.Decoder.ErrorCode, 0);
            const int32_t expected = std::min(target, length);
            ASSERT_EQ(chain.Decoder.GetPosition(&chain.Decoder), expected);
            const size_t count = size_t(std::min(3000, length - expected)) * channels;
            std::vector<int16_t> got = chain.ReadAll(4096, nullptr, count);
            got.resize(std::min(got.size(), count));
            ExpectSameAfterSeek(got, oracle.data() + size_t(expected) * channels, count);
        }
        chain.Decoder.SetPosition(&chain.Decoder, 0);
        EXPECT_TRUE(chain.ReadAll() == oracle) << "the whole stream, from the start";
    }
}

TEST(Unpacker, ReadsWholeFramesOnly)
{
    TChain chain;
    ASSERT_TRUE(chain.Open(FixturePath("cbr192.mp3")));
    const std::vector<int16_t> oracle = OracleDecode(FixturePath("cbr192.mp3"));
    std::vector<int16_t> all;
    // Sizes that are no multiple of a stereo frame's 4 bytes.
    const int32_t sizes[] = {4 * 1000 + 3, 4 * 1 + 1, 4 * 333 + 2, 4 * 4096 + 1};
    std::vector<int16_t> buffer(8192);
    for (int round = 0;; ++round) {
        int32_t size = sizes[round % 4];
        int32_t got = chain.Decoder.ChainRead(&chain.Decoder, buffer.data(), size);
        ASSERT_GE(got, 0);
        if (got == 0)
            break;
        EXPECT_EQ(got % 4, 0);
        EXPECT_LE(got, size);
        all.insert(all.end(), buffer.begin(), buffer.begin() + got / 2);
    }
    EXPECT_TRUE(all == oracle);
}

// MPEG 1 at 44100 Hz stereo, then MPEG 2 at 24000 Hz mono with a 1000 Hz
// tone: the output stays 44100 Hz stereo and the tone keeps its pitch.
TEST(Unpacker, RateAndChannelChangeKeepSpeed)
{
    TChain chain;
    ASSERT_TRUE(chain.Open(FixturePath("concat.mp3")));
    const TPluginFormat *format = chain.Decoder.GetFormat(&chain.Decoder);
    EXPECT_EQ(format->Rate, 44100u);
    EXPECT_EQ(format->Channels, 2u);
    const int32_t length = chain.Decoder.GetLength(&chain.Decoder);
    bool error = false;
    std::vector<int16_t> pcm = chain.ReadAll(16384, &error);
    EXPECT_FALSE(error);
    ASSERT_EQ(int64_t(pcm.size()), int64_t(length) * 2) << "the length is what plays";

    const std::vector<int16_t> part1 = OracleDecode(FixturePath("concat_part1.mp3"));
    const std::vector<int16_t> part2 = OracleDecode(FixturePath("concat_part2.mp3"));  // mono, 24000 Hz
    const int64_t part1Frames = int64_t(part1.size()) / 2;
    const double part2Frames = double(part2.size()) * 44100.0 / 24000.0;
    EXPECT_NEAR(double(length), double(part1Frames) + part2Frames, 2 * 1152.0);

    // The first part is untouched.
    ASSERT_GE(pcm.size(), part1.size());
    EXPECT_TRUE(std::equal(part1.begin(), part1.end() - 4000, pcm.begin()));

    // The second part: count zero crossings of the tone, away from the seam
    // and the fade at the end, and both channels carry it.
    const int64_t from = part1Frames + 4000, to = length - 4000;
    ASSERT_GT(to - from, 44100);
    int crossings = 0;
    for (int64_t i = from + 1; i < to; ++i) {
        if ((pcm[size_t(i - 1) * 2] < 0) != (pcm[size_t(i) * 2] < 0))
            ++crossings;
        ASSERT_EQ(pcm[size_t(i) * 2], pcm[size_t(i) * 2 + 1]) << "mono is duplicated";
    }
    const double hz = crossings / 2.0 / (double(to - from) / 44100.0);
    EXPECT_NEAR(hz, 1000.0, 10.0);
}

// Mono, then stereo: the output is stereo throughout, the mono part on
// both channels and the stereo part as it was encoded.
TEST(Unpacker, ChannelGrowthKeepsTheStereo)
{
    TChain chain;
    ASSERT_TRUE(chain.Open(FixturePath("grow.mp3")));
    const TPluginFormat *format = chain.Decoder.GetFormat(&chain.Decoder);
    EXPECT_EQ(format->Rate, 44100u);
    EXPECT_EQ(format->Channels, 2u);
    const int32_t length = chain.Decoder.GetLength(&chain.Decoder);
    bool error = false;
    const std::vector<int16_t> pcm = chain.ReadAll(16384, &error);
    EXPECT_FALSE(error);
    ASSERT_EQ(int64_t(pcm.size()), int64_t(length) * 2) << "the length is what plays";

    const std::vector<int16_t> mono = OracleDecode(FixturePath("grow_part1.mp3"));
    const std::vector<int16_t> stereo = OracleDecode(FixturePath("grow_part2.mp3"));
    ASSERT_EQ(pcm.size(), mono.size() * 2 + stereo.size());
    size_t wrong = 0;
    for (size_t i = 0; i < mono.size(); ++i)
        wrong += pcm[2 * i] != mono[i] || pcm[2 * i + 1] != mono[i];
    EXPECT_EQ(wrong, 0u) << "the mono part on both channels";
    EXPECT_TRUE(std::equal(stereo.begin(), stereo.end(), pcm.begin() + ptrdiff_t(mono.size() * 2)))
        << "the stereo part as the oracle decodes it alone";
    size_t distinct = 0;
    for (size_t i = mono.size() * 2; i < pcm.size(); i += 2)
        distinct += pcm[i] != pcm[i + 1];
    EXPECT_GT(distinct, stereo.size() / 4) << "left and right differ after the change";

    const int64_t change = int64_t(mono.size());
    for (int64_t target : {int64_t(1000), change - 1500, change - 1, change, change + 1, change + 5000,
                           int64_t(length) - 2000}) {
        SCOPED_TRACE(testing::Message() << "SetPosition(" << target << ")");
        chain.Decoder.SetPosition(&chain.Decoder, int32_t(target));
        ASSERT_EQ(chain.Decoder.ErrorCode, 0);
        EXPECT_EQ(chain.Decoder.GetPosition(&chain.Decoder), target);
        std::vector<int16_t> got = chain.ReadAll(4000, nullptr, 2000 * 2);
        got.resize(std::min(got.size(), size_t(2000 * 2)));
        const size_t count = std::min<size_t>(2000, size_t(length - target)) * 2;
        ExpectSameAfterSeek(got, pcm.data() + target * 2, count);
    }
}

struct TRateCase {
    const char *Fixture, *Part1, *Part2;
    double Part1Rate;
    uint32_t Rate;  // of the output: the second part's
};

class UnpackerRateChange : public ::testing::TestWithParam<TRateCase> {};

// Each seek of a converted stream lands on its target and gives what
// continuous play (pcm, stereo) gave from there.
void ExpectSeeksLikeContinuousPlay(TChain &chain, const std::vector<int16_t> &pcm, std::vector<int64_t> targets)
{
    const int32_t length = chain.Decoder.GetLength(&chain.Decoder);
    for (int64_t target : targets) {
        SCOPED_TRACE(testing::Message() << "SetPosition(" << target << ") of " << length);
        chain.Decoder.SetPosition(&chain.Decoder, int32_t(target));
        ASSERT_EQ(chain.Decoder.ErrorCode, 0);
        EXPECT_EQ(chain.Decoder.GetPosition(&chain.Decoder), target);
        const size_t count = size_t(std::min<int64_t>(3000, length - target)) * 2;
        std::vector<int16_t> got = chain.ReadAll(4096, nullptr, count);
        got.resize(std::min(got.size(), count));
        ASSERT_EQ(got.size(), count);
        double signal = 0, difference = 0;
        for (size_t i = 0; i < count; ++i) {
            const double want = pcm[size_t(target) * 2 + i];
            signal += want * want;
            difference += (got[i] - want) * (got[i] - want);
        }
        if (difference > 0) {
            EXPECT_LE(10 * std::log10(difference / signal), -80.0) << "against continuous play";
        }
    }
}

// The first part, a 1 kHz tone at a lower rate, is converted to the
// second part's rate with libsoxr: clean, at its pitch, with the length
// the ratio gives, and a seek into it gives what continuous play gives.
TEST_P(UnpackerRateChange, ConvertsCleanlyAndSeeksLikeContinuousPlay)
{
    const TRateCase &c = GetParam();
    TChain chain;
    ASSERT_TRUE(chain.Open(FixturePath(c.Fixture)));
    const TPluginFormat *format = chain.Decoder.GetFormat(&chain.Decoder);
    EXPECT_EQ(format->Rate, c.Rate);
    ASSERT_EQ(format->Channels, 2u);
    const int32_t length = chain.Decoder.GetLength(&chain.Decoder);
    bool error = false;
    const std::vector<int16_t> pcm = chain.ReadAll(16384, &error);
    EXPECT_FALSE(error);
    ASSERT_EQ(int64_t(pcm.size()), int64_t(length) * 2) << "the length is what plays";
    EXPECT_EQ(chain.Decoder.GetPosition(&chain.Decoder), length);

    // Both parts are stereo, so the oracle's decode of the whole is the
    // first part at its rate, as the oracle decodes it alone, then the
    // second.
    const std::vector<int16_t> part1 = OracleDecode(FixturePath(c.Part1));
    const std::vector<int16_t> whole = OracleDecode(FixturePath(c.Fixture));
    ASSERT_GT(whole.size(), part1.size());
    ASSERT_TRUE(std::equal(part1.begin(), part1.end(), whole.begin()));
    const int64_t part1Frames = int64_t(part1.size() / 2);
    const int64_t part2Frames = int64_t(whole.size() / 2) - part1Frames;
    const int64_t converted = (part1Frames * c.Rate + int64_t(c.Part1Rate) / 2) / int64_t(c.Part1Rate);
    EXPECT_EQ(length, converted + part2Frames) << "each part with the length its rate gives";
    EXPECT_TRUE(std::equal(whole.end() - part2Frames * 2, whole.end(), pcm.end() - part2Frames * 2))
        << "the second part is untouched";

    // The tone, away from its fade-in and the seam.
    const int64_t from = 4000, to = converted - 4000;
    ASSERT_GT(to - from, 20000);
    EXPECT_GE(Sinad(pcm, 2, c.Rate, from, to), 80.0) << "SINAD of the converted tone";
    int crossings = 0;
    for (int64_t i = from + 1; i < to; ++i)
        crossings += (pcm[size_t(i - 1) * 2] < 0) != (pcm[size_t(i) * 2] < 0);
    EXPECT_NEAR(crossings / 2.0 / (double(to - from) / c.Rate), 1000.0, 2.0) << "the tone keeps its pitch";

    ExpectSeeksLikeContinuousPlay(chain, pcm, {1, 999, 1152 * 3 + 17, length / 5, converted / 2 + 1, to,
                                               converted - 100, converted, converted + 3000, length - 10, 0});
}

INSTANTIATE_TEST_SUITE_P(Table, UnpackerRateChange, ::testing::Values(
    TRateCase{"rise.mp3", "rise_part1.mp3", "rise_part2.mp3", 24000, 44100},
    TRateCase{"step.mp3", "step_part1.mp3", "step_part2.mp3", 44100, 48000}),
    [](const auto &test) { return std::string(test.param.Fixture).substr(0, 4); });

// The rate changes among the first frames, after a piece whose tag counts
// the whole file, or whose tags chain to its end: the tags cannot lay out
// the runs of each rate, and the stream is walked like any other whose
// rate changes. It plays the length it says and seeks like continuous play.
TEST(Unpacker, TagsOverARateChangeAreWalked)
{
    for (const char *fixture : {"tag_over_rate_change.mp3", "chain_over_rate_change.mp3"}) {
        SCOPED_TRACE(fixture);
        TChain chain;
        ASSERT_TRUE(chain.Open(FixturePath(fixture))) << chain.Decoder.GetErrorText(&chain.Decoder);
        const TPluginFormat *format = chain.Decoder.GetFormat(&chain.Decoder);
        EXPECT_EQ(format->Rate, 48000u);
        ASSERT_EQ(format->Channels, 2u);
        const int32_t length = chain.Decoder.GetLength(&chain.Decoder);
        bool error = false;
        const std::vector<int16_t> pcm = chain.ReadAll(16384, &error);
        EXPECT_FALSE(error);
        ASSERT_EQ(int64_t(pcm.size()), int64_t(length) * 2) << "the length is what plays";
        ASSERT_GT(length, 48000 / 2);
        ExpectSeeksLikeContinuousPlay(chain, pcm, {1, 1152, 2 * 1152 + 5, 3 * 1152 + 400, length / 3, length / 2 + 7,
                                                   length - 1153, length - 1, length, 0});
    }
}

struct TBrokenCase {
    const char *Name;
    std::string Path;
    bool OnReader;  // else on the decoder
    const char *Text;
};

TEST(Unpacker, BrokenInputFailsOnTheRightRecord)
{
    const TBrokenCase cases[] = {
        {"missing file", FixturePath("no-such-file.mp3"), true, "No such file or directory"},
        {"directory", std::string(FIXTURE_DIR), true, "Is a directory"},
        // Opens, then fails the first read with EIO: a read error of the
        // reader, not a stream the decoder rejects.
        {"read error", "/proc/self/mem", true, "Input/output error"},
        {"empty file", FixturePath("empty.mp3"), false, "Not an MPEG audio stream"},
        {"random bytes", FixturePath("random.mp3"), false, "Not an MPEG audio stream"},
        {"text", FixturePath("text.mp3"), false, "Not an MPEG audio stream"},
        {"ID3v2 tag only", FixturePath("id3only.mp3"), false, "Not an MPEG audio stream"},
        {"noise behind one frame header", FixturePath("chance1.mp3"), false, "Not an MPEG audio stream"},
        {"noise behind three frame headers", FixturePath("chance3.mp3"), false, "Not an MPEG audio stream"},
    };
    TChain chain;
    for (const TBrokenCase &c : cases) {
        SCOPED_TRACE(c.Name);
        EXPECT_FALSE(chain.Open(c.Path));
        TPluginRecord &failing = c.OnReader ? chain.Reader : chain.Decoder;
        TPluginRecord &other = c.OnReader ? chain.Decoder : chain.Reader;
        EXPECT_NE(failing.ErrorCode, 0);
        EXPECT_EQ(other.ErrorCode, 0) << "no copy of the other record's error";
        EXPECT_STREQ(failing.GetErrorText(&failing), c.Text);
        EXPECT_EQ(std::string(failing.GetErrorText(&failing)).find(FIXTURE_DIR), std::string::npos);
        EXPECT_EQ(chain.Decoder.Opened, 0);
        EXPECT_EQ(chain.Decoder.Instance, nullptr);
        EXPECT_EQ(chain.Reader.Instance, nullptr) << "the reader is closed again";
        EXPECT_EQ(InfoTextOf(chain.Decoder), "");
        int16_t buffer[64];
        EXPECT_EQ(chain.Decoder.ChainRead(&chain.Decoder, buffer, sizeof buffer), -1);
        // The next open of a good file clears both.
        ASSERT_TRUE(chain.Open(FixturePath("mono.mp3")));
        EXPECT_EQ(chain.Decoder.ErrorCode, 0);
        EXPECT_EQ(chain.Reader.ErrorCode, 0);
        chain.Decoder.CloseStream(&chain.Decoder);
    }
}

TEST(Unpacker, InfoTextStaysInItsBuffer)
{
    TChain chain;
    ASSERT_TRUE(chain.Open(FixturePath("mpeg25_11025.mp3")));
    const std::string full = InfoTextOf(chain.Decoder);
    ASSERT_EQ(full, "MPEG-2.5 L3, 32 kbit/s, 11.025 kHz, joint stereo");
    for (int32_t size : {1, 2, 10, int32_t(full.size()), int32_t(full.size()) + 1, 256}) {
        SCOPED_TRACE(size);
        std::vector<char> buffer(size_t(size) + 8, 'X');
        chain.Decoder.GetInfoText(&chain.Decoder, buffer.data(), size);
        size_t n = strnlen(buffer.data(), size_t(size));
        ASSERT_LT(n, size_t(size)) << "terminated within size";
        EXPECT_EQ(std::string(buffer.data()), full.substr(0, size_t(size) - 1));
        for (size_t i = size_t(size); i < buffer.size(); ++i)
            EXPECT_EQ(buffer[i], 'X') << "byte " << i << " written";
    }
    char untouched = 'X';
    chain.Decoder.GetInfoText(&chain.Decoder, &untouched, 0);
    EXPECT_EQ(untouched, 'X');
}

// The window's thread asks for the text while the worker decodes.
TEST(Unpacker, InfoTextWhileDecoding)
{
    TChain chain;
    ASSERT_TRUE(chain.Open(FixturePath("vbr.mp3")));
    const std::string full = InfoTextOf(chain.Decoder);
    auto worker = std::async(std::launch::async, [&] { return chain.ReadAll(4096).size(); });
    int asked = 0;
    while (worker.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready && asked < 100000) {
        ASSERT_EQ(InfoTextOf(chain.Decoder), full);
        ++asked;
    }
    ASSERT_EQ(worker.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    EXPECT_EQ(worker.get(), size_t(chain.Decoder.GetLength(&chain.Decoder)) * 2);
}

int OpenDescriptors()
{
    int count = 0;
    for ([[maybe_unused]] const auto &entry : std::filesystem::directory_iterator("/proc/self/fd"))
        ++count;
    return count;
}

// A file whose tag counts it opens from its first frames; the seek index
// is built beside it while it plays. Seeks made at once after the open,
// while it is being built, and after a whole decode land on their sample,
// and a stream closed while its index is being built leaves no thread or
// descriptor behind.
TEST(Unpacker, ATaggedFileSeeksExactlyWhileItsIndexIsBuilt)
{
    TTempFolder folder;
    const std::string path = (folder.Path / "tagged-10min.mp3").string();
    ASSERT_EQ(std::system(("sox -R -D -n -r 44100 -c 1 -b 16 -t wav - synth 600 sine 300-3000 gain -6 2>/dev/null"
                           " | lame --quiet -b 32 -m m - '" + path + "'").c_str()),
              0);
    const std::vector<int16_t> oracle = OracleDecode(path);
    auto expectSeeks = [&](TChain &chain, const char *when) {
        SCOPED_TRACE(when);
        const int32_t length = chain.Decoder.GetLength(&chain.Decoder);
        for (int k : {9, 3, 7, 1, 8}) {
            const int32_t target = int32_t(int64_t(length) * k / 10 + 77 * k);
            SCOPED_TRACE(testing::Message() << "SetPosition(" << target << ") of " << length);
            chain.Decoder.SetPosition(&chain.Decoder, target);
            EXPECT_EQ(chain.Decoder.ErrorCode, 0);
            EXPECT_EQ(chain.Decoder.GetPosition(&chain.Decoder), target);
            const size_t count = size_t(std::min<int64_t>(3000, length - target));
            std::vector<int16_t> got = chain.ReadAll(16384, nullptr, count);
            got.resize(std::min(got.size(), count));
            ExpectSameAfterSeek(got, oracle.data() + target, count);
        }
    };
    {
        TChain chain;
        ASSERT_TRUE(chain.Open(path));
        ASSERT_EQ(int64_t(chain.Decoder.GetLength(&chain.Decoder)), int64_t(oracle.size()));
        expectSeeks(chain, "at once after the open");
        chain.Decoder.SetPosition(&chain.Decoder, 0);
        EXPECT_TRUE(chain.ReadAll() == oracle) << "the whole stream, from the start";
        expectSeeks(chain, "after a whole decode");
    }
    const int descriptors = OpenDescriptors();
    auto closes = std::async(std::launch::async, [&] {
        for (int i = 0; i < 20; ++i) {
            TChain chain;
            if (!chain.Open(path))
                return false;
            chain.Decoder.CloseStream(&chain.Decoder);
        }
        return true;
    });
    ASSERT_EQ(closes.wait_for(std::chrono::seconds(60)), std::future_status::ready) << "a close waits for no pass";
    EXPECT_TRUE(closes.get());
    EXPECT_EQ(OpenDescriptors(), descriptors) << "each pass closes its reader";
}

// Five slots play at once on five threads through one loaded copy of each
// library.
TEST(Unpacker, FiveChainsAtOnce)
{
    const char *fixtures[] = {"cbr192.mp3", "mono.mp3", "mpeg2_22050.mp3", "layer2.mp2", "layer1.mp1"};
    // Held here, the libraries stay loaded while the chains come and go,
    // as the host keeps them.
    const TLoadedPlugin feeder("Feeder.tpx"), unpacker("Unpacker.tpx");
    std::vector<std::future<bool>> runs;
    for (const char *fixture : fixtures)
        runs.push_back(std::async(std::launch::async, [fixture] {
            TChain chain;
            if (!chain.Open(FixturePath(fixture)))
                return false;
            std::vector<int16_t> pcm;
            for (int pass = 0; pass < 2; ++pass) {
                chain.Decoder.SetPosition(&chain.Decoder, 0);
                pcm = chain.ReadAll(8192);
            }
            return pcm == OracleDecode(FixturePath(fixture));
        }));
    for (size_t i = 0; i < runs.size(); ++i) {
        ASSERT_EQ(runs[i].wait_for(std::chrono::seconds(120)), std::future_status::ready);
        EXPECT_TRUE(runs[i].get()) << fixtures[i];
    }
}

// The open's pass over the frame headers reads the file in blocks of a
// quarter of a megabyte. Once a block that large has been freed, the C
// library serves the next from its heap and keeps twice that of the heap's
// top: each file opened would leave its pages with the program. The block
// is a mapping of its own, outside the heap.
TEST(Unpacker, OpeningFilesLeavesTheHeapAsItWas)
{
    const TLoadedPlugin feeder("Feeder.tpx"), unpacker("Unpacker.tpx");
    // The heap's own size: what the C library holds from the system.
    const auto heapSize = [] { return mallinfo2().arena; };
    // No tag counts its frames: the open walks the frame headers.
    const char *const file = "layer2.mp2";
    {
        // The libraries' and libmpg123's first allocations.
        TChain chain;
        ASSERT_TRUE(chain.Open(FixturePath(file)));
    }
    const size_t before = heapSize();
    for (int stream = 0; stream < 3; ++stream) {
        SCOPED_TRACE(stream);
        TChain chain;
        ASSERT_TRUE(chain.Open(FixturePath(file)));
    }
    // Below the size from which the C library maps a block at the start.
    EXPECT_LT(heapSize(), before + 128 * 1024) << "the heap kept " << heapSize() - before << " bytes more";
}

// The file shrinks under the player: it plays what is left and ends.
TEST(Unpacker, FileTruncatedWhilePlaying)
{
    TScratchCopy copy("cbr192.mp3");
    const std::vector<int16_t> oracle = OracleDecode(copy.Path);
    TChain chain;
    chain.Reader.ReaderOption = 4096;
    ASSERT_TRUE(chain.Open(copy.Path));
    std::vector<int16_t> head = chain.ReadAll(4096, nullptr, 20000);
    ASSERT_EQ(truncate(copy.Path.c_str(), 30000), 0);
    // What was read before the cut plays, as it was; then the reader tells
    // that the file changed: not a silent end.
    bool error = false;
    std::vector<int16_t> rest = chain.ReadAll(4096, &error);
    EXPECT_TRUE(error);
    EXPECT_STREQ(chain.Reader.GetErrorText(&chain.Reader), "The file changed while playing");
    EXPECT_EQ(chain.Decoder.ErrorCode, 0) << "no copy of the reader's error";
    std::vector<int16_t> all = head;
    all.insert(all.end(), rest.begin(), rest.end());
    EXPECT_LT(all.size(), oracle.size() / 2);
    EXPECT_TRUE(std::equal(all.begin(), all.end(), oracle.begin()));
    // So does a seek after it.
    chain.Decoder.SetPosition(&chain.Decoder, 0);
    std::vector<int16_t> again = chain.ReadAll(4096, &error);
    EXPECT_TRUE(error);
    EXPECT_TRUE(again.empty());
    EXPECT_STREQ(chain.Reader.GetErrorText(&chain.Reader), "The file changed while playing");
    EXPECT_EQ(chain.Decoder.ErrorCode, 0) << "no copy of the reader's error";
    // Opened again, what is left plays.
    ASSERT_TRUE(chain.Open(copy.Path));
    again = chain.ReadAll(4096, &error);
    EXPECT_FALSE(error);
    ASSERT_GT(again.size(), size_t(20000));
    EXPECT_TRUE(std::equal(again.begin(), again.begin() + 20000, oracle.begin()));
}

TEST(Unpacker, FileDeletedWhilePlaying)
{
    TScratchCopy copy("vbr.mp3");
    const std::vector<int16_t> oracle = OracleDecode(copy.Path);
    TChain chain;
    ASSERT_TRUE(chain.Open(copy.Path));
    std::vector<int16_t> head = chain.ReadAll(4096, nullptr, 10000);
    ASSERT_EQ(unlink(copy.Path.c_str()), 0);
    std::vector<int16_t> rest = chain.ReadAll(4096);
    head.insert(head.end(), rest.begin(), rest.end());
    EXPECT_TRUE(head == oracle);
}

// The thirteen entry points are the loader's and the checker's to check;
// the word our Speaker reads through is ours.
TEST(Unpacker, FillsItsNameAndChainReadAndAnswersHarmlesslyWhenClosed)
{
    TChain chain;
    const TPluginRecord &r = chain.Decoder;
    EXPECT_STREQ(r.Name, "Quintune Unpacker 1.0");
    EXPECT_NE(r.ChainRead, nullptr);
    // Closed: harmless answers.
    TPluginRecord &d = chain.Decoder;
    EXPECT_EQ(d.GetLength(&d), 0);
    EXPECT_EQ(d.GetPosition(&d), 0);
    d.SetPosition(&d, 100);
    d.CloseStream(&d);
    EXPECT_EQ(d.Instance, nullptr);
}

} // namespace
