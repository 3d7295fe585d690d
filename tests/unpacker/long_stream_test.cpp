// A stream of more than 2^31 frames: 30 hours of MPEG-2 at 24 kHz and
// 8 kbit/s, made by joining one tagless minute 1800 times (108 MB, kept in
// the build folder). It counts in units of two frames, plays, seeks to the
// unit, the Speaker plays it at the PCM's own rate, and the window's times
// come out in hours.

#include "plugin/Plugins.h"
#include "slot/PlaybackSlot.h"
#include "slot/SlotControl.h"
#include "support/Fixtures.h"
#include "support/PluginChain.h"
#include "support/RecordingHostUi.h"
#include "support/RecordingSlotUi.h"
#include "support/SinkFiles.h"
#include "support/TempFolder.h"
#include "support/Watchdog.h"
#include "support/Wav.h"
#include "ui/Texts.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

constexpr int Pieces = 1800;
const std::string Folder = std::string(QUINTUNE_BUILD_DIR) + "/long-fixtures";
const std::string PieceFile = Folder + "/minute-24k-8k.mp3";
const std::string LongFile = Folder + "/hours30-24k-8k.mp3";

// Made once per build folder: a minute of sound, then that minute's frames
// written 1800 times.
void MakeLongFile()
{
    if (std::filesystem::exists(LongFile))
        return;
    std::filesystem::create_directories(Folder);
    // Written under names of this process's own and renamed into place.
    const std::string suffix = ".part" + std::to_string(getpid());
    const std::string command = "sox -R -D -n -r 24000 -c 1 -b 16 -t wav - synth 60 sine 440 gain -6 2>/dev/null"
                                " | lame --quiet -t -b 8 -m m --resample 24 - '" + PieceFile + suffix + "'";
    ASSERT_EQ(std::system(command.c_str()), 0);
    std::filesystem::rename(PieceFile + suffix, PieceFile);
    const std::vector<char> piece = FileBytes(PieceFile);
    const std::string part = LongFile + suffix;
    {
        std::ofstream out(part, std::ios::binary);
        for (int i = 0; i < Pieces; ++i)
            out.write(piece.data(), std::streamsize(piece.size()));
        ASSERT_TRUE(out.good());
    }
    std::filesystem::rename(part, LongFile);
}

// Samples at frame within a piece, away from the piece's start, are those
// of the piece decoded alone; a seek may differ from them in the last bit.
void ExpectPieceSamples(const std::vector<int16_t> &got, const std::vector<int16_t> &piece, int64_t within)
{
    ASSERT_LE(size_t(within) + got.size(), piece.size());
    size_t differing = 0;
    int worst = 0;
    for (size_t i = 0; i < got.size(); ++i) {
        const int d = std::abs(int(got[i]) - int(piece[size_t(within) + i]));
        worst = std::max(worst, d);
        differing += d != 0;
    }
    EXPECT_LE(worst, 1);
    EXPECT_LE(differing, got.size() / 200);
}

class LongStream : public ::testing::Test {
protected:
    static void SetUpTestSuite() { MakeLongFile(); }
    void SetUp() override
    {
        ASSERT_TRUE(std::filesystem::exists(LongFile));
        Piece = OracleDecode(PieceFile);
        PieceFrames = int64_t(Piece.size());  // mono
        Frames = PieceFrames * Pieces;
        ASSERT_GT(Frames, int64_t(INT32_MAX));
    }

    std::vector<int16_t> Piece;
    int64_t PieceFrames = 0, Frames = 0;
};

TEST_F(LongStream, CountsInUnitsOfTwoFramesPlaysAndSeeksToTheUnit)
{
    TChain chain;
    ASSERT_TRUE(chain.Open(LongFile)) << chain.Decoder.GetErrorText(&chain.Decoder);
    const TPluginFormat *format = chain.Decoder.GetFormat(&chain.Decoder);
    EXPECT_EQ(format->Channels, 1u);
    EXPECT_EQ(format->SampleRate, 24000u);
    EXPECT_EQ(format->Rate, 12000u) << "units per second";
    const int32_t length = chain.Decoder.GetLength(&chain.Decoder);
    EXPECT_EQ(length, Frames / 2);
    EXPECT_NEAR(double(length) / format->Rate / 3600, 30.0, 0.05) << "hours";

    std::vector<int16_t> start = chain.ReadAll(8000, nullptr, 48000);
    ASSERT_EQ(start.size(), 48000u);
    EXPECT_TRUE(std::equal(start.begin(), start.end(), Piece.begin()))
        << "the start plays exactly; first difference at "
        << std::mismatch(start.begin(), start.end(), Piece.begin()).first - start.begin();
    EXPECT_EQ(chain.Decoder.GetPosition(&chain.Decoder), 24000) << "two seconds in, in units";

    // Into the middle of pieces spread over the whole stream, the last
    // one included.
    for (int piece : {1, 700, 1000, 1500, Pieces - 1}) {
        for (int64_t within : {PieceFrames / 2, PieceFrames / 2 + 1}) {
            const int64_t frame = piece * PieceFrames + within;
            const int32_t unit = int32_t(frame / 2);
            SCOPED_TRACE(testing::Message() << "piece " << piece << ", unit " << unit);
            chain.Decoder.SetPosition(&chain.Decoder, unit);
            ASSERT_EQ(chain.Decoder.ErrorCode, 0);
            EXPECT_EQ(chain.Decoder.GetPosition(&chain.Decoder), unit);
            std::vector<int16_t> got = chain.ReadAll(4000, nullptr, 4000);
            got.resize(std::min<size_t>(got.size(), 4000));
            ASSERT_EQ(got.size(), 4000u);
            ExpectPieceSamples(got, Piece, int64_t(unit) * 2 - piece * PieceFrames);
        }
    }

    // The last units, to the end.
    chain.Decoder.SetPosition(&chain.Decoder, length - 1000);
    EXPECT_EQ(chain.Decoder.GetPosition(&chain.Decoder), length - 1000);
    bool error = false;
    const std::vector<int16_t> tail = chain.ReadAll(4096, &error);
    EXPECT_FALSE(error);
    EXPECT_EQ(int64_t(tail.size()), Frames - (int64_t(length) - 1000) * 2);
    EXPECT_EQ(chain.Decoder.GetPosition(&chain.Decoder), length);
}

// The Speaker takes the PCM's rate from SampleRate and counts its position
// in the decoder's units: its sink file is at 24 kHz, holds the frames from
// the seek to the end, and the position ends at the length.
TEST_F(LongStream, SpeakerPlaysAtTheSampleRateAndCountsUnits)
{
    TTempFolder sink;
    setenv("QUINTUNE_SPEAKER_SINK", sink.Str().c_str(), 1);
    setenv("QUINTUNE_SPEAKER_SINK_FAST", "1", 1);
    {
        TChain chain;
        TLoadedPlugin speaker(TP_OUTPUT_FILE_NAME);
        TPluginRecord output{};
        speaker.Fill(output);
        output.Source = &chain.Decoder;
        chain.FileName = LongFile;
        chain.Reader.FileName = chain.FileName.c_str();
        ASSERT_NE(output.OpenStream(&output), 0);
        EXPECT_EQ(output.GetFormat(&output)->Rate, 12000u);
        const int32_t length = output.GetLength(&output);
        ASSERT_EQ(length, Frames / 2);
        const int32_t from = length - 3 * 12000;  // three seconds before the end
        output.SetPosition(&output, from);
        EXPECT_EQ(output.GetPosition(&output), from);
        output.PlayStream(&output, 0, length);
        EXPECT_EQ(output.ErrorCode, 0);
        EXPECT_EQ(output.GetPosition(&output), length);
        output.CloseStream(&output);

        const TWav wav = ReadWav(SinkFileName(sink.Str(), &output));
        EXPECT_EQ(wav.Rate, 24000u);
        ASSERT_EQ(int64_t(wav.Frames()), Frames - int64_t(from) * 2);
        // After its 5 ms ramp the run is the decoder's sound, on each of
        // the device's channels.
        const int64_t within = int64_t(from) * 2 - (Pieces - 1) * PieceFrames;
        std::vector<int16_t> heard;
        for (size_t i = 240; i < 24000; ++i)
            heard.push_back(wav.Samples[i * wav.Channels]);
        ExpectPieceSamples(heard, Piece, within + 240);
    }
    unsetenv("QUINTUNE_SPEAKER_SINK");
    unsetenv("QUINTUNE_SPEAKER_SINK_FAST");
}

// Through the host's own slot, as the window drives it: the times it
// shows are those of the stream's seconds, 30 hours and more.
TEST_F(LongStream, TheWindowsTimesCountTheHours)
{
    TWatchdog watchdog(std::chrono::seconds(60));
    TTempFolder sink;
    setenv("QUINTUNE_SPEAKER_SINK", sink.Str().c_str(), 1);
    setenv("QUINTUNE_SPEAKER_SINK_FAST", "1", 1);
    TRecordingHostUi loaderUi;
    ASSERT_TRUE(LoadPlugins(loaderUi, {QUINTUNE_BIN_DIR}));
    TRecordingSlotUi ui;
    TPlaybackSlot *slot = CreateSlot(ui);
    ASSERT_TRUE(OpenFile(slot, LongFile));
    const uint32_t rate = UnitsPerSecond(slot);
    const int32_t length = StreamLength(slot);
    EXPECT_EQ(rate, 12000u);
    const int32_t seconds = int32_t(Frames / 24000);
    EXPECT_EQ(FormatTime(length, rate, ":"), FormatTime(seconds, 1, ":"));
    EXPECT_TRUE(FormatTime(length, rate, ":").startsWith("30:")) << FormatTime(length, rate, ":").toStdString();

    // A seek plays on from its place: the last second, to the end.
    SeekTo(slot, length - 12000);
    ui.WaitUntil([slot] { return !slot->Playing; });
    EXPECT_EQ(StreamPosition(slot), length);
    EXPECT_EQ(FormatTime(StreamPosition(slot), rate, ":"), FormatTime(seconds, 1, ":"));
    EXPECT_TRUE(ui.BoxesSeen().empty());
    DestroySlot(slot);
    UnloadPlugins();
    unsetenv("QUINTUNE_SPEAKER_SINK");
    unsetenv("QUINTUNE_SPEAKER_SINK_FAST");
}

} // namespace
