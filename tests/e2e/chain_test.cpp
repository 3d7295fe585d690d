/*
 * Plays fixture files through whole playback slots and judges what the sink wrote. Samples are
 * interleaved in pairs, so frame n starts at index 2 * n. The first three tests wait for the run
 * to end, read the sink's WAV back and compare it with Oracle's decoding of the same fixture. The
 * last two judge the reported position instead, during a pause and after seeks.
 */
#include "ChainFixture.h"

#include "support/Polling.h"

using namespace std::chrono_literals;

TEST_F(ChainTest, FiveSlotsPlayFiveFixturesAtOnceIntoFiveExactFiles)
{
    const char *files[SlotCount] = {"cbr192.mp3", "vbr.mp3", "mono.mp3", "layer2.mp2", "mpeg2_22050.mp3"};
    for (int i = 0; i < SlotCount; ++i)
        ASSERT_TRUE(OpenFile(Slots[i], FixturePath(files[i]))) << files[i];
    // Nothing starts until every slot is open, and nothing is awaited until every slot has
    // started, so the runs can overlap.
    for (int i = 0; i < SlotCount; ++i)
        StartPlayback(Slots[i]);
    for (int i = 0; i < SlotCount; ++i) {
        SCOPED_TRACE(files[i]);
        WaitForEnd(Slots[i]);
        const TWav played = ReadWav(SinkFile(Slots[i]));
        const std::vector<int16_t> expected = Oracle(FixturePath(files[i]));
        // Without this, a decoding that yields nothing would match an equally empty sink file.
        ASSERT_FALSE(expected.empty());
        EXPECT_EQ(played.Rate, UnitsPerSecond(Slots[i]));
        EXPECT_EQ(played.Frames(), size_t(StreamLength(Slots[i])));
        EXPECT_TRUE(played.Samples == expected) << FirstDifference(played.Samples, expected);
    }
    EXPECT_TRUE(Ui.BoxesSeen().empty());
}

TEST_F(ChainTest, SeekThenPlayRampsInThenWritesTheSourceFromThatFrame)
{
    const std::vector<int16_t> expected = Oracle(FixturePath("cbr192.mp3"));
    // The last start leaves ten frames to play, fewer than the ramp lasts.
    const int32_t starts[] = {1, 1152, 44100, int32_t(expected.size() / 2) - 10};
    // Each open of the slot writes a sink file of its own, numbered from 1, so this must grow with
    // every OpenFile.
    int stream = 0;
    for (int32_t start : starts) {
        SCOPED_TRACE(start);
        TPlaybackSlot *slot = Slots[0];
        ASSERT_TRUE(OpenFile(slot, FixturePath("cbr192.mp3")));
        ++stream;
        SeekTo(slot, start); // a stopped slot plays from there
        WaitForEnd(slot);
        const TWav played = ReadWav(SinkFile(slot, stream));
        const std::vector<int16_t> tail(expected.begin() + 2 * start, expected.end());
        EXPECT_EQ(played.Frames(), tail.size() / 2);
        // A run from inside the stream ramps in over 5 ms, then is exact.
        const size_t ramp = std::min<size_t>(played.Rate * 5 / 1000, tail.size() / 2);
        // The length check above does not end the test, and a shorter run would put the iterators
        // below past the end. At 44100 Hz the ramp is 220 frames, or 440 samples; with ten frames
        // left it is capped at ten, and only the loudness loop judges them.
        ASSERT_GE(played.Samples.size(), 2 * ramp);
        const std::vector<int16_t> after(played.Samples.begin() + 2 * ramp, played.Samples.end());
        const std::vector<int16_t> expectedAfter(tail.begin() + 2 * ramp, tail.end());
        EXPECT_TRUE(after == expectedAfter) << FirstDifference(after, expectedAfter);
        for (size_t i = 0; i < 2 * ramp; ++i)
            ASSERT_LE(std::abs(played.Samples[i]), std::abs(tail[i]) + 1) << "louder than the source in the fade-in";
    }
}

TEST_F(ChainTest, VolumeAndBalanceAttenuateInHundredthsOfADecibel)
{
    const std::vector<int16_t> reference = Oracle(FixturePath("cbr192.mp3"));
    // Volume lowers both channels, a positive balance the left one and a negative one the right.
    // They add up: 1000 with 1500 gives -10 - 15 = -25 dB left and -10 dB right.
    const struct {
        int32_t volume, balance;
        double left, right;
    } cases[] = {
        {600, 0, -6.0, -6.0},
        {0, 3000, -30.0, 0.0},
        {0, -3000, 0.0, -30.0},
        {1000, 1500, -25.0, -10.0},
    };
    int stream = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.volume << "/" << c.balance);
        TPlaybackSlot *slot = Slots[1];
        ASSERT_TRUE(OpenFile(slot, FixturePath("cbr192.mp3")));
        ++stream;
        SetVolumeBalance(slot, c.volume, c.balance);
        StartPlayback(slot);
        WaitForEnd(slot);
        const TWav played = ReadWav(SinkFile(slot, stream));
        ASSERT_EQ(played.Samples.size(), reference.size());
        // Away from the start, where a ramp may still run.
        const size_t from = 4410, to = played.Frames() - 4410;
        EXPECT_NEAR(RelativeDb(played.Samples, reference, 0, from, to), c.left, 0.05);
        EXPECT_NEAR(RelativeDb(played.Samples, reference, 1, from, to), c.right, 0.05);
    }
}

TEST_F(ChainTest, PauseHoldsThePositionInRealTime)
{
    unsetenv("QUINTUNE_SPEAKER_SINK_FAST");
    TPlaybackSlot *slot = Slots[2];
    // A fatal failure inside a helper only returns from that helper; the macro ends the test too.
    ASSERT_NO_FATAL_FAILURE(OpenLongerThanTheTest(slot)); // still playing when the pause lands
    StartPlayback(slot);
    const auto position = [slot] { return StreamPosition(slot); };
    // Let it be heard a little, then hold it.
    ASSERT_TRUE(WaitFor([&] { return position() > 4410; }, 10s)) << "nothing was heard";
    TogglePause(slot);
    // The ramp down ends when the sink's thread gets to it, which a busy
    // machine can put off: judge only a position that has settled.
    int32_t held = 0;
    ASSERT_TRUE(WaitSteady(position, held, 10s)) << "the position never settled";
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(StreamPosition(slot), held) << "the position moved while paused";
    // A finished run also stands still, so a steady position alone would not prove a pause.
    EXPECT_LT(held, StreamLength(slot)) << "the run ended instead of holding";
    EXPECT_TRUE(IsPlaying(slot));
    TogglePause(slot);
    EXPECT_TRUE(WaitFor([&] { return position() > held; }, 10s)) << "resume did not go on";
    StopPlayback(slot);
    EXPECT_FALSE(IsPlaying(slot));
}

TEST_F(ChainTest, PositionCountsFromWhereASeekLandedAlsoWhenTheFormatChanges)
{
    // The rate changes halfway through this file: the decoder lands near,
    // not on, a seek's target there.
    for (const char *file : {"cbr192.mp3", "concat.mp3"}) {
        SCOPED_TRACE(file);
        TPlaybackSlot *slot = Slots[4];
        ASSERT_TRUE(OpenFile(slot, FixturePath(file)));
        const int32_t length = StreamLength(slot);
        // One target on each side of the rate change.
        for (int32_t target : {length / 3, 2 * length / 3}) {
            SeekTo(slot, target);
            WaitForEnd(slot);
            // Counting from the requested target would miss: landing 100 frames early would end at
            // length + 100.
            EXPECT_EQ(StreamPosition(slot), length) << "after a seek to " << target;
        }
    }
}
