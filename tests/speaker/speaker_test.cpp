// The real Speaker.tpx against a synthetic decoder, through its file sink.

#include "SpeakerHarness.h"

#include "support/Polling.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <future>
#include <limits>
#include <thread>

namespace {

using namespace std::chrono_literals;

// Bounds each wait on a run, so that a plug-in that hangs fails the test instead of blocking the
// whole program.
constexpr auto kTimeout = 10s;
constexpr uint32_t kRate = 48000;
// The plug-in ramps over 5 ms.
constexpr int64_t kRamp = kRate * 5 / 1000;

// Loads the plug-in on the first call and keeps the result for the whole process. A failed load is
// reported once; later calls return the same null, which SetUp turns into a fatal failure for each
// fixture test.
TGetInfo GetInfo()
{
    static const TGetInfo getInfo = [] {
        std::string error;
        TGetInfo g = PluginGetInfo(QUINTUNE_BIN_DIR "/" TP_OUTPUT_FILE_NAME, &error);
        if (g == nullptr)
            ADD_FAILURE() << "cannot load Speaker.tpx: " << error;
        return g;
    }();
    return getInfo;
}

// Reads GetPosition until it stays put (see WaitSteady).
bool WaitPositionSteady(TPluginRecord &out, int32_t &position)
{
    return WaitSteady([&] { return out.GetPosition(&out); }, position, kTimeout);
}

// A PlayStream on its own thread. A test that fails midway must not hang
// on a run that goes on: the run is stopped when it goes out of scope, and
// a run that ignores the stop ends the program.
class TRun {
public:
    // The worker keeps a reference to the record, so the record must outlive the run. Tests
    // declare the TOutput before the run, and reverse destruction order then ends the run first.
    // GetLength is also called on the worker.
    explicit TRun(TPluginRecord &out)
        : Out(&out), Done(std::async(std::launch::async, [&out] { out.PlayStream(&out, 0, out.GetLength(&out)); }))
    {
    }
    // Needed to grow a vector of runs. A moved-from run has no valid future, which is how the
    // destructor knows to leave the record alone.
    TRun(TRun &&) = default;
    ~TRun()
    {
        // A finished run gets no StopStream: a stop sent while nothing plays stays latched until
        // the next SetPosition and would silence a later run on this record.
        if (!Done.valid() || Done.wait_for(0s) == std::future_status::ready)
            return;
        Out->StopStream(Out);
        if (Done.wait_for(kTimeout) != std::future_status::ready) {
            std::fprintf(stderr, "PlayStream ignores StopStream\n");
            // Returning is no way out here: the future comes from std::async, so its destructor
            // would block until PlayStream returns. _Exit ends the process without running any
            // destructors.
            std::_Exit(1);
        }
    }
    std::future_status wait_for(std::chrono::milliseconds timeout) const { return Done.wait_for(timeout); }

private:
    // Not owned; used by the destructor to stop the run.
    TPluginRecord *Out;
    std::future<void> Done;
};

TRun PlayAsync(TPluginRecord &out) { return TRun(out); }

// Per-frame gain of file frames [from, from + count) against expected
// stereo frames; NaN where the expected samples are too small to tell.
std::vector<double> Gains(const std::vector<int16_t> &file, size_t from, const std::vector<int16_t> &expected,
                          size_t expectedFrom, size_t count)
{
    std::vector<double> gains;
    for (size_t i = 0; i < count; ++i) {
        double sum = 0;
        int n = 0;
        // Averages the gain over the channels that are loud enough. At 4096 and above, a rounding
        // error of one unit shifts the quotient by at most 1/4096, about 0.00024, which stays
        // below the 0.001 that Monotonic tolerates. With 8192 expected and 4096 in the file the
        // gain is 0.5; a channel expecting 100 is left out.
        for (int c = 0; c < 2; ++c) {
            // Nothing checks the range here: callers must make sure that both vectors hold count
            // frames from their start.
            const int e = expected[2 * (expectedFrom + i) + c];
            if (std::abs(e) >= 4096) {
                sum += file[2 * (from + i) + c] / static_cast<double>(e);
                ++n;
            }
        }
        gains.push_back(n ? sum / n : std::numeric_limits<double>::quiet_NaN());
    }
    return gains;
}

// Gains must move one way only (up or down) and stay in [0, 1].
::testing::AssertionResult Monotonic(const std::vector<double> &gains, bool rising)
{
    // Starts outside the allowed range, so the first usable gain passes the direction check
    // whichever way the gains run.
    double last = rising ? -1.0 : 2.0;
    for (size_t i = 0; i < gains.size(); ++i) {
        const double g = gains[i];
        // A NaN frame tells nothing, so it is skipped and last keeps the gain of the frame before
        // it.
        if (std::isnan(g))
            continue;
        if (g < -0.001 || g > 1.001)
            return ::testing::AssertionFailure() << "gain " << g << " at " << i;
        // Equal neighbours pass, so a plateau counts as monotonic; 0.001 absorbs the rounding to
        // 16 bits. Falling gains 0.8, 0.5, 0.5, 0 pass, while 0.8, 0.5, 0.6 fail at index 2.
        if (rising ? g < last - 0.001 : g > last + 0.001)
            return ::testing::AssertionFailure() << "gain turns at " << i << ": " << last << " then " << g;
        last = g;
    }
    return ::testing::AssertionSuccess();
}

// Counts the whole stereo frames that match from the two start frames on; one differing channel
// ends the count. A start at or past the end of either vector gives 0. The first frame of a fade
// can still round to the source value and be counted, so callers that look for the start of a fade
// may find it one frame late.
size_t CommonPrefixFrames(const std::vector<int16_t> &a, size_t aFrom, const std::vector<int16_t> &b, size_t bFrom)
{
    size_t n = 0;
    while (2 * (aFrom + n) + 1 < a.size() && 2 * (bFrom + n) + 1 < b.size() &&
           a[2 * (aFrom + n)] == b[2 * (bFrom + n)] && a[2 * (aFrom + n) + 1] == b[2 * (bFrom + n) + 1])
        ++n;
    return n;
}

// Level of one channel of interleaved stereo, in dB relative to a single sample unit and not to
// full scale. Only the difference of two results means something. No samples give NaN.
double RmsDb(const std::vector<int16_t> &samples, int channel)
{
    double sum = 0;
    size_t n = 0;
    for (size_t i = channel; i < samples.size(); i += 2, ++n)
        sum += double(samples[i]) * samples[i];
    return 10 * std::log10(sum / static_cast<double>(n));
}

class SpeakerSink : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A fatal failure in SetUp makes gtest skip the test body, so no test calls through a null
        // GetInfo.
        ASSERT_NE(GetInfo(), nullptr);
        // The plug-in finds its sink through the process environment, so this has to be set before
        // a test calls OpenStream.
        setenv("QUINTUNE_SPEAKER_SINK", Folder.Path.c_str(), 1);
        SetFast(true);
    }
    void TearDown() override
    {
        // The environment is shared by the whole process; what is left set here would leak into
        // the tests that run next.
        unsetenv("QUINTUNE_SPEAKER_SINK");
        unsetenv("QUINTUNE_SPEAKER_SINK_FAST");
    }
    // Tests that need playback at the speed of the sample rate pass false, and do so before they
    // open the stream.
    static void SetFast(bool fast) { setenv("QUINTUNE_SPEAKER_SINK_FAST", fast ? "1" : "0", 1); }

    // The file of out's n-th stream, with its header checked.
    TWav File(const TPluginRecord &out, int n = 1)
    {
        // The name is built from the address of the record and the number of the stream, counted
        // from 1. A file that cannot be read fails the test and yields an empty TWav, so the
        // caller goes on without touching a missing value.
        std::string why;
        auto wav = ReadWav(SinkFileName(Folder.Str(), &out, n), why);
        EXPECT_TRUE(wav.has_value()) << why;
        if (!wav)
            return {};
        // The sink gets stereo for mono decoders too, so every test can index samples as 2 * frame
        // + channel.
        EXPECT_EQ(wav->Channels, 2);
        return *wav;
    }

    // Plays to the end on a worker thread, bounded.
    ::testing::AssertionResult PlayToEnd(TPluginRecord &out)
    {
        // On a timeout the function returns its failure, and the destructor of done then stops the
        // run that is still going.
        auto done = PlayAsync(out);
        if (done.wait_for(kTimeout) != std::future_status::ready)
            return ::testing::AssertionFailure() << "PlayStream did not return";
        return ::testing::AssertionSuccess();
    }

    TTempFolder Folder;
};

// --- Gain -----------------------------------------------------------------

struct TGainCase {
    const char *Name;
    uint32_t Rate;
    uint32_t Channels;
    // In hundredths of a decibel: -600 is -6 dB. Values above 0 give no boost.
    int32_t Volume;
    // Also in hundredths of a decibel, taken off one side: a positive value lowers the left
    // channel and a negative one the right.
    int32_t Balance;
    bool BeforeOpen; // SetVolume while closed must hold for the next stream
    // The expected level is the volume, held to at most 0, plus the balance cut of that side. For
    // volume -600 and balance 3000 the left is -6 - 30 = -36 dB and the right -6 dB.
    double LeftDb;
    double RightDb;
};
void PrintTo(const TGainCase &c, std::ostream *os) { *os << c.Name; }


class SpeakerGain : public SpeakerSink, public ::testing::WithParamInterface<TGainCase> {};

// Named as our reader and decoder are, in the About box and as the
// caption of its boxes.
TEST(Speaker, NamesItselfAsOurOtherPluginsDo)
{
    TPluginRecord record{};
    GetInfo()(&record);
    EXPECT_STREQ(record.Name, "Quintune Speaker 1.0");
}

TEST_P(SpeakerGain, AppliesVolumeAndBalancePerChannel)
{
    const TGainCase &c = GetParam();
    // Half a second of sound: 24000 frames at 48000, 22050 at 44100.
    TSynthDecoder decoder(c.Rate, c.Channels, static_cast<int32_t>(c.Rate / 2), TSynthDecoder::Sine(1000, 20000, c.Rate));
    TOutput out(GetInfo(), decoder);
    if (c.BeforeOpen)
        out->SetVolume(&out.Record, c.Volume, c.Balance);
    ASSERT_EQ(out->OpenStream(&out.Record), 1);
    if (!c.BeforeOpen)
        out->SetVolume(&out.Record, c.Volume, c.Balance);
    // The decoder's format, also for mono, though the device gets stereo.
    const TPluginFormat *format = out->GetFormat(&out.Record);
    EXPECT_EQ(format->Channels, c.Channels);
    EXPECT_EQ(format->BitsPerSample, 16u);
    EXPECT_EQ(format->Rate, c.Rate);
    out->SetPosition(&out.Record, 0);
    ASSERT_TRUE(PlayToEnd(out.Record));
    const TWav wav = File(out.Record);
    const std::vector<int16_t> expected = decoder.Expected(0, decoder.Length);
    ASSERT_EQ(wav.Rate, c.Rate);
    // Expected yields two samples per frame for a mono decoder as well, so the sizes can be
    // compared directly.
    ASSERT_EQ(wav.Samples.size(), expected.size());

    if (c.Volume == 0 && c.Balance == 0) {
        EXPECT_EQ(wav.Samples, expected) << "unity gain must pass samples unchanged";
    }
    // Steady gain on every sample: no ramp when the level was set before
    // playing.
    const double gain[2] = {std::pow(10.0, c.LeftDb / 20), std::pow(10.0, c.RightDb / 20)};
    size_t off = 0;
    // One unit of difference is allowed for rounding. Samples are interleaved, so i % 2 picks the
    // gain of the channel.
    for (size_t i = 0; i < expected.size(); ++i)
        if (std::abs(wav.Samples[i] - std::nearbyint(expected[i] * gain[i % 2])) > 1)
            ++off;
    EXPECT_EQ(off, 0u) << "samples away from the steady gain";
    // Checks the overall level on top of the single samples: in the quiet cases a rounding that
    // leans one way could pass the one-unit limit and still shift the level.
    for (int ch = 0; ch < 2; ++ch) {
        const double db = RmsDb(wav.Samples, ch) - RmsDb(expected, ch);
        EXPECT_NEAR(db, ch == 0 ? c.LeftDb : c.RightDb, 0.05) << "channel " << ch;
    }
    out->CloseStream(&out.Record);
    EXPECT_EQ(decoder.Closes, 1);
}

// Both rates, mono and stereo, and volume set before and after the open are mixed over the cases.
// Only those with volume and balance 0 also demand bit-exact output.
const TGainCase kGainCases[] = {
    {"Unity", 48000, 2, 0, 0, false, 0, 0},
    {"Unity44100", 44100, 2, 0, 0, false, 0, 0},
    {"Volume600", 48000, 2, -600, 0, false, -6, -6},
    {"Volume600SetWhileClosed", 48000, 2, -600, 0, true, -6, -6},
    {"BalancePlus3000", 48000, 2, 0, 3000, false, -30, 0},
    {"BalanceMinus3000", 48000, 2, 0, -3000, false, 0, -30},
    {"VolumeAndBalance", 44100, 2, -600, 3000, false, -36, -6},
    {"Quietest", 48000, 2, -5000, 0, false, -50, -50},
    {"LouderThanUnityStaysUnity", 48000, 2, 600, 0, false, 0, 0},
    {"MonoUnity", 44100, 1, 0, 0, false, 0, 0},
    {"MonoBalancePlus3000", 48000, 1, 0, 3000, false, -30, 0},
    {"MonoBalanceMinus3000", 48000, 1, -600, -3000, true, -6, -36},
};
INSTANTIATE_TEST_SUITE_P(Cases, SpeakerGain, ::testing::ValuesIn(kGainCases),
                         [](const auto &test) { return std::string(test.param.Name); });

TEST_F(SpeakerSink, VolumeChangeWhilePlayingRampsWithoutAJump)
{
    TSynthDecoder decoder(kRate, 2, kRate, TSynthDecoder::Tag());
    TOutput out(GetInfo(), decoder);
    ASSERT_EQ(out->OpenStream(&out.Record), 1);
    out->SetPosition(&out.Record, 0);
    // The decoder stops at frame 12000 until OpenGate, so the volume change surely falls inside
    // the run, even though the fast sink could otherwise finish first.
    decoder.SetGate(kRate / 4);
    auto done = PlayAsync(out.Record);
    ASSERT_TRUE(decoder.WaitAtGate(kTimeout));
    out->SetVolume(&out.Record, -600, 0);
    decoder.OpenGate();
    ASSERT_EQ(done.wait_for(kTimeout), std::future_status::ready);

    const TWav wav = File(out.Record);
    const auto expected = decoder.Expected(0, decoder.Length);
    ASSERT_EQ(wav.Samples.size(), expected.size()) << "a volume change loses or adds no frame";
    const size_t exact = CommonPrefixFrames(wav.Samples, 0, expected, 0);
    ASSERT_GT(exact, 0u);
    // Something must differ from the source, or the volume change had no effect and the checks
    // below would have nothing to measure.
    ASSERT_LT(exact, wav.Frames());
    // -600 hundredths of a decibel as a factor: 10 to the power of -0.3, about 0.501.
    const double target = std::pow(10.0, -600 / 2000.0);
    const auto gains = Gains(wav.Samples, exact, expected, exact, wav.Frames() - exact);
    EXPECT_TRUE(Monotonic(gains, false));
    // The ramp lasts the ramp time; after it the gain is steady at -6 dB.
    size_t rampEnd = 0;
    // Finds the index just after the last frame that is still off the target. A linear ramp moves
    // by 0.499 / 240, about 0.002 per frame, so a limit of 0.001 can tell the last ramp frame from
    // the steady gain.
    for (size_t i = 0; i < gains.size(); ++i)
        if (!std::isnan(gains[i]) && std::abs(gains[i] - target) > 0.001)
            rampEnd = i + 1;
    // With kRamp at 240 the accepted range is 238 to 241. The slack covers a first frame that
    // rounds to the source, a last frame that already sits on the target, and frames too quiet to
    // measure.
    EXPECT_GE(rampEnd, static_cast<size_t>(kRamp - 2)) << "too short a ramp clicks";
    EXPECT_LE(rampEnd, static_cast<size_t>(kRamp + 1));
    for (size_t i = 1; i < gains.size(); ++i) {
        if (!std::isnan(gains[i]) && !std::isnan(gains[i - 1])) {
            // Allows twice the step of a linear ramp, about 0.004, which leaves room for rounding
            // in both gains but none for an audible jump.
            ASSERT_LE(std::abs(gains[i] - gains[i - 1]), 2.0 * (1 - target) / kRamp) << "jump at " << i;
        }
    }
    out->CloseStream(&out.Record);
}

// --- Position -------------------------------------------------------------

struct TSeekCase {
    const char *Name;
    int32_t Position;
};
void PrintTo(const TSeekCase &c, std::ostream *os) { *os << c.Name; }


class SpeakerSeek : public SpeakerSink, public ::testing::WithParamInterface<TSeekCase> {};

TEST_P(SpeakerSeek, RampsInAndPlaysExactlyTheSourceFromTheNewFrame)
{
    // The cases are chosen around this length: 29999 is the last frame, 30000 the end and 40000
    // beyond it.
    const int32_t length = 30000;
    TSynthDecoder decoder(kRate, 2, length, TSynthDecoder::Tag(3));
    TOutput out(GetInfo(), decoder);
    ASSERT_EQ(out->OpenStream(&out.Record), 1);
    EXPECT_EQ(out->GetLength(&out.Record), length);
    out->SetPosition(&out.Record, GetParam().Position);
    const int32_t from = std::clamp(GetParam().Position, 0, length);
    // Out-of-range positions are clamped, not refused: 40000 reads back as 30000 and -5 as 0.
    EXPECT_EQ(out->GetPosition(&out.Record), from);
    ASSERT_TRUE(PlayToEnd(out.Record));
    EXPECT_EQ(out->GetPosition(&out.Record), length);
    // From frame 0 bit exact; from anywhere else a fade-in, then exact.
    const TWav wav = File(out.Record);
    // Both arguments of Expected are frames of the source, the second one exclusive. From 12345
    // that makes 17655 frames; from 30000 it makes none, and the run must then write nothing.
    const auto src = decoder.Expected(from, length);
    ASSERT_EQ(wav.Samples.size(), src.size());
    // The fade-in cannot be longer than what is left to play: from 29999 the single remaining
    // frame is all fade.
    const size_t ramp = from == 0 ? 0 : std::min<size_t>(kRamp, wav.Frames());
    EXPECT_EQ(CommonPrefixFrames(wav.Samples, ramp, src, ramp), wav.Frames() - ramp) << "not exact after the fade-in";
    if (ramp > 0) {
        const auto gains = Gains(wav.Samples, 0, src, 0, ramp);
        EXPECT_TRUE(Monotonic(gains, true)) << "fade-in";
        // The added 1 keeps the strict comparison possible when the source sample itself is close
        // to zero.
        EXPECT_LT(std::abs(wav.Samples[0]), std::abs(src[0]) / 8 + 1) << "the first frame after a seek is near silence";
    }
    EXPECT_EQ(decoder.Overlaps, 0);
    out->CloseStream(&out.Record);
}

const TSeekCase kSeekCases[] = {
    {"Start", 0}, {"One", 1}, {"Middle", 12345}, {"LastFrame", 29999}, {"End", 30000}, {"PastEnd", 40000}, {"Negative", -5},
};
INSTANTIATE_TEST_SUITE_P(Cases, SpeakerSeek, ::testing::ValuesIn(kSeekCases),
                         [](const auto &test) { return std::string(test.param.Name); });

struct TLiveSeekCase {
    const char *Name;
    // Two different paths: a playing run has to fade out for the seek, while a held one has
    // already faded out for the pause.
    bool Paused; // seek while held by a pause, then resume
    int32_t Target;
};
void PrintTo(const TLiveSeekCase &c, std::ostream *os) { *os << c.Name; }

class SpeakerLiveSeek : public SpeakerSink, public ::testing::WithParamInterface<TLiveSeekCase> {};

TEST_P(SpeakerLiveSeek, SetPositionDuringPlayStreamContinuesFromTheNewFrame)
{
    const int32_t length = 60000, target = GetParam().Target;
    TSynthDecoder decoder(kRate, 2, length, TSynthDecoder::Tag(5));
    TOutput out(GetInfo(), decoder);
    ASSERT_EQ(out->OpenStream(&out.Record), 1);
    out->SetPosition(&out.Record, 0);
    // Holds the run in the middle of the stream, so that the seek meets a PlayStream that is
    // surely active.
    decoder.SetGate(10000);
    auto done = PlayAsync(out.Record);
    ASSERT_TRUE(decoder.WaitAtGate(kTimeout));
    // The position is what has been played, not what has been read ahead.
    const auto written = (std::filesystem::file_size(SinkFileName(Folder.Str(), &out.Record, 1)) - 44) / 4;
    // The frames written are the file size less the 44-byte header, divided by 4 bytes per 16-bit
    // stereo frame: 30764 bytes would be 7680 frames.
    EXPECT_EQ(static_cast<uintmax_t>(out->GetPosition(&out.Record)), written);
    EXPECT_LT(out->GetPosition(&out.Record), 10000);
    if (GetParam().Paused) {
        // The pause is requested while the decoder still blocks; opening the gate lets the run
        // reach its hold. The seek comes only after the position has settled, so it finds a run
        // that is really held.
        out->PauseStream(&out.Record);
        decoder.OpenGate();
        int32_t held = 0;
        ASSERT_TRUE(WaitPositionSteady(out.Record, held));
        out->SetPosition(&out.Record, target);
        EXPECT_TRUE(WaitFor([&] { return out->GetPosition(&out.Record) == target; })) << "the paused run did not seek";
        out->ResumeStream(&out.Record);
    } else {
        // The decoder is still blocked at its gate here, and this same thread opens it afterwards.
        // SetPosition must therefore return without waiting for the decoder, or the two would
        // deadlock.
        out->SetPosition(&out.Record, target);
        decoder.OpenGate();
    }
    ASSERT_EQ(done.wait_for(kTimeout), std::future_status::ready);
    EXPECT_EQ(out->GetPosition(&out.Record), length);
    EXPECT_EQ(decoder.Overlaps, 0) << "the decoder was entered from two threads";

    // Layout: the source from 0, a fade-out, a fade-in at the target, then
    // the source exactly to the end.
    const TWav wav = File(out.Record);
    const auto src = decoder.Expected(0, length);
    // Frames after the fade-in at the target. For target 40000 that is 60000 - 40000 - 240 =
    // 19760. They are counted back from the end of the file because the frame at which the seek
    // took hold varies from run to run.
    const size_t tail = length - target - kRamp;
    ASSERT_GT(wav.Frames(), tail + kRamp);
    const size_t tailStart = wav.Frames() - tail;
    EXPECT_EQ(CommonPrefixFrames(wav.Samples, tailStart, src, target + kRamp), tail) << "not the source after the seek";
    EXPECT_TRUE(Monotonic(Gains(wav.Samples, tailStart - kRamp, src, target, kRamp), true)) << "fade-in";
    // The file frame at which the new place begins; everything before it comes from the old place.
    const size_t before = tailStart - kRamp;
    const size_t exact = CommonPrefixFrames(wav.Samples, 0, src, 0);
    // Must hold before the subtraction below, which is unsigned and would wrap around.
    ASSERT_LE(exact, before);
    ASSERT_LE(before - exact, static_cast<size_t>(kRamp)) << "more than a fade between the old and the new place";
    // 239 is accepted as well as 240, because the first frame of the fade can round to the source
    // and count as exact. The upper limit also covers the paused case: the pause has faded out
    // already, so the seek must not add a second fade.
    EXPECT_GE(before - exact, static_cast<size_t>(kRamp - 1)) << "the old place must fade out, not be cut";
    EXPECT_TRUE(Monotonic(Gains(wav.Samples, exact, src, exact, before - exact), false)) << "fade-out";
    EXPECT_EQ(wav.Samples[2 * (before - 1)], 0) << "the fade-out ends in silence";
    EXPECT_EQ(wav.Samples[2 * (before - 1) + 1], 0);
    out->CloseStream(&out.Record);
}

const TLiveSeekCase kLiveSeekCases[] = {
    {"Forward", false, 40000}, {"Back", false, 2000}, {"ToStart", false, 0}, {"WhilePaused", true, 40000},
};
INSTANTIATE_TEST_SUITE_P(Cases, SpeakerLiveSeek, ::testing::ValuesIn(kLiveSeekCases),
                         [](const auto &test) { return std::string(test.param.Name); });

// The host's one exception: a SetPosition that may meet a PlayStream on its
// way in. Whichever wins, the decoder is entered by one thread at a time
// and the run ends at the end or at the new place.
TEST_F(SpeakerSink, SetPositionRacingPlayStreamNeverEntersTheDecoderTwice)
{
    const int32_t length = 6000;
    TSynthDecoder decoder(kRate, 2, length, TSynthDecoder::Tag(7));
    // Makes every seek of the decoder slow, which widens the window in which the two threads could
    // meet inside it.
    decoder.SeekDelay = std::chrono::microseconds(300);
    TOutput out(GetInfo(), decoder);
    ASSERT_EQ(out->OpenStream(&out.Record), 1);
    for (int i = 0; i < 100; ++i) {
        out->SetPosition(&out.Record, 0);
        auto done = PlayAsync(out.Record);
        out->SetPosition(&out.Record, 1000);
        ASSERT_EQ(done.wait_for(kTimeout), std::future_status::ready);
        const int32_t position = out->GetPosition(&out.Record);
        // A seek that lands before or during the run leads to the end, 6000; one that lands after
        // the run is over leaves the position at 1000.
        ASSERT_TRUE(position == length || position == 1000) << position;
    }
    EXPECT_EQ(decoder.Overlaps, 0) << "the decoder was entered from two threads";
    out->CloseStream(&out.Record);
}

// --- Stop and pause -------------------------------------------------------

TEST_F(SpeakerSink, StopLatchedBeforePlayStreamHoldsUntilSetPosition)
{
    TSynthDecoder decoder(kRate, 2, 20000, TSynthDecoder::Tag());
    TOutput out(GetInfo(), decoder);
    ASSERT_EQ(out->OpenStream(&out.Record), 1);
    out->SetPosition(&out.Record, 0);
    out->StopStream(&out.Record);
    ASSERT_TRUE(PlayToEnd(out.Record));
    EXPECT_EQ(File(out.Record).Frames(), 0u) << "a latched stop plays nothing";
    // The second run without a SetPosition shows that PlayStream does not clear the latch itself.
    ASSERT_TRUE(PlayToEnd(out.Record));
    EXPECT_EQ(File(out.Record).Frames(), 0u) << "the latch holds until the next SetPosition";
    out->SetPosition(&out.Record, 0);
    ASSERT_TRUE(PlayToEnd(out.Record));
    // All three runs belong to one open stream and so to one file. It holds just the 20000 frames
    // of the last run, exact because a start at frame 0 has no fade-in.
    EXPECT_EQ(File(out.Record).Samples, decoder.Expected(0, 20000));
    out->CloseStream(&out.Record);
}

TEST_F(SpeakerSink, PauseAndResumeDipWithoutLosingAFrame)
{
    TSynthDecoder decoder(kRate, 2, 40000, TSynthDecoder::Tag(9));
    TOutput out(GetInfo(), decoder);
    ASSERT_EQ(out->OpenStream(&out.Record), 1);
    out->SetPosition(&out.Record, 0);
    decoder.SetGate(20000);
    auto done = PlayAsync(out.Record);
    ASSERT_TRUE(decoder.WaitAtGate(kTimeout));
    // Sent while the decoder is blocked at frame 20000, so the run cannot reach the end before it
    // sees the pause.
    out->PauseStream(&out.Record);
    decoder.OpenGate();
    int32_t held = 0;
    ASSERT_TRUE(WaitPositionSteady(out.Record, held));
    EXPECT_LT(held, 40000) << "pause did not hold";
    EXPECT_NE(done.wait_for(0ms), std::future_status::ready) << "PlayStream ended while paused";
    out->ResumeStream(&out.Record);
    ASSERT_EQ(done.wait_for(kTimeout), std::future_status::ready);

    const TWav wav = File(out.Record);
    const auto src = decoder.Expected(0, 40000);
    // The fades only scale source frames and never insert or drop one, so the file stays as long
    // as the source, with a dip inside it.
    ASSERT_EQ(wav.Samples.size(), src.size()) << "pausing loses or repeats frames";
    const size_t exact = CommonPrefixFrames(wav.Samples, 0, src, 0);
    ASSERT_LT(exact, wav.Frames());
    // Covers the fade-out and the fade-in that follows it directly: 480 frames, with the silent
    // one at index 239.
    const auto gains = Gains(wav.Samples, exact, src, exact, 2 * kRamp);
    const size_t bottom = kRamp - 1; // the last frame of the fade-out is silent
    EXPECT_EQ(wav.Samples[2 * (exact + bottom)], 0);
    // Both halves include the silent frame: the gains fall over 0 to 239 and rise over 239 to 479.
    EXPECT_TRUE(Monotonic({gains.begin(), gains.begin() + bottom + 1}, false));
    EXPECT_TRUE(Monotonic({gains.begin() + bottom, gains.end()}, true));
    EXPECT_EQ(CommonPrefixFrames(wav.Samples, exact + 2 * kRamp, src, exact + 2 * kRamp), wav.Frames() - exact - 2 * kRamp)
        << "not the source after the resume";
    out->CloseStream(&out.Record);
}

struct TStopCase {
    const char *Name;
    bool Paused;
};
void PrintTo(const TStopCase &c, std::ostream *os) { *os << c.Name; }


class SpeakerStop : public SpeakerSink, public ::testing::WithParamInterface<TStopCase> {};

TEST_P(SpeakerStop, StopFromAnotherThreadEndsPlayStreamWithAFade)
{
    // At real speed the 30 s stream outlasts the 10 s timeout, so a PlayStream that returns in
    // time can only have been ended by the stop.
    SetFast(false);
    TSynthDecoder decoder(kRate, 2, 30 * kRate, TSynthDecoder::Tag(1));
    TOutput out(GetInfo(), decoder);
    ASSERT_EQ(out->OpenStream(&out.Record), 1);
    out->SetPosition(&out.Record, 0);
    auto done = PlayAsync(out.Record);
    // More than 1000 frames must have been played, so there is plenty of exact source ahead of the
    // 240-frame fade.
    ASSERT_TRUE(WaitFor([&] { return out->GetPosition(&out.Record) > 1000; }));
    if (GetParam().Paused) {
        out->PauseStream(&out.Record);
        int32_t held = 0;
        ASSERT_TRUE(WaitPositionSteady(out.Record, held));
    }
    std::thread stopper([&] { out->StopStream(&out.Record); });
    stopper.join();
    ASSERT_EQ(done.wait_for(kTimeout), std::future_status::ready) << "StopStream did not end PlayStream";

    // The file is the source up to a fade that ends in silence.
    const TWav wav = File(out.Record);
    const auto src = decoder.Expected(0, wav.Frames());
    ASSERT_GT(wav.Frames(), static_cast<size_t>(kRamp));
    const size_t exact = CommonPrefixFrames(wav.Samples, 0, src, 0);
    // The last 240 frames are the fade and nothing follows it. When paused, the fade of the pause
    // is the only one; the stop must not play on to add its own.
    EXPECT_EQ(exact, wav.Frames() - kRamp);
    EXPECT_TRUE(Monotonic(Gains(wav.Samples, exact, src, exact, wav.Frames() - exact), false));
    EXPECT_EQ(wav.Samples[wav.Samples.size() - 2], 0);
    EXPECT_EQ(wav.Samples[wav.Samples.size() - 1], 0);

    // Stopped means stopped: a new run needs SetPosition, then plays on.
    out->SetPosition(&out.Record, 30 * kRate - 2000);
    // Only 2000 frames are left, about 42 ms at 48000 frames a second, so playing to the end is
    // quick even at real speed.
    ASSERT_TRUE(PlayToEnd(out.Record));
    EXPECT_EQ(out->GetPosition(&out.Record), 30 * static_cast<int32_t>(kRate));
    out->CloseStream(&out.Record);
}

const TStopCase kStopCases[] = {{"Playing", false}, {"Paused", true}};
INSTANTIATE_TEST_SUITE_P(Cases, SpeakerStop, ::testing::ValuesIn(kStopCases),
                         [](const auto &test) { return std::string(test.param.Name); });

TEST_F(SpeakerSink, PauseHoldsThePositionInRealTime)
{
    SetFast(false);
    TSynthDecoder decoder(kRate, 2, 30 * kRate, TSynthDecoder::Sine(440, 10000, kRate));
    TOutput out(GetInfo(), decoder);
    ASSERT_EQ(out->OpenStream(&out.Record), 1);
    out->SetPosition(&out.Record, 0);
    auto done = PlayAsync(out.Record);
    ASSERT_TRUE(WaitFor([&] { return out->GetPosition(&out.Record) > 2000; }));
    out->PauseStream(&out.Record);
    int32_t held = 0;
    ASSERT_TRUE(WaitPositionSteady(out.Record, held));
    // A run that did not hold would move on by about 4800 frames in this time.
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(out->GetPosition(&out.Record), held) << "the position moved while paused";
    out->ResumeStream(&out.Record);
    EXPECT_TRUE(WaitFor([&] { return out->GetPosition(&out.Record) > held; })) << "resume did not go on";
    // Ends the run early; otherwise the wait below would time out long before the 30 s are played.
    out->StopStream(&out.Record);
    ASSERT_EQ(done.wait_for(kTimeout), std::future_status::ready);
    out->CloseStream(&out.Record);
}

// --- Instances ------------------------------------------------------------

TEST_F(SpeakerSink, FiveInstancesOnFiveThreadsWriteFiveCorrectFiles)
{
    // Rates alternate, the last slot is mono, and lengths run from 50000 to 54000 frames, so
    // output that ends up in the wrong file shows up as a wrong rate, size or content.
    constexpr int kSlots = 5;
    std::vector<std::unique_ptr<TSynthDecoder>> decoders;
    // Held by pointer because the plug-in calls and the workers use the address of each record,
    // which must not change when the vector grows.
    std::vector<std::unique_ptr<TOutput>> outs;
    for (int i = 0; i < kSlots; ++i) {
        const uint32_t rate = i % 2 ? 44100 : 48000;
        decoders.push_back(std::make_unique<TSynthDecoder>(rate, i == 4 ? 1 : 2, 50000 + 1000 * i,
                                                           i < 2 ? TSynthDecoder::Sine(300 + 200 * i, 15000, rate)
                                                                 : TSynthDecoder::Tag(i)));
        outs.push_back(std::make_unique<TOutput>(GetInfo(), *decoders.back()));
        ASSERT_EQ(outs.back()->Record.OpenStream(&outs.back()->Record), 1);
        outs.back()->Record.SetPosition(&outs.back()->Record, 0);
    }
    // Declared after outs and decoders, so an assertion that leaves the test early stops the runs
    // before the records they use are destroyed.
    std::vector<TRun> runs;
    for (auto &out : outs)
        runs.push_back(PlayAsync(out->Record));
    for (auto &run : runs)
        ASSERT_EQ(run.wait_for(kTimeout), std::future_status::ready);
    for (int i = 0; i < kSlots; ++i) {
        SCOPED_TRACE(i);
        const TWav wav = File(outs[i]->Record);
        EXPECT_EQ(wav.Rate, decoders[i]->Rate);
        EXPECT_EQ(wav.Samples, decoders[i]->Expected(0, decoders[i]->Length));
        outs[i]->Record.CloseStream(&outs[i]->Record);
        EXPECT_EQ(decoders[i]->Overlaps, 0);
    }
}

TEST_F(SpeakerSink, EachStreamOfARecordGetsItsOwnFile)
{
    TSynthDecoder decoder(kRate, 2, 5000, TSynthDecoder::Tag(2));
    TOutput out(GetInfo(), decoder);
    // Each run starts inside the stream: past its fade-in, the source.
    const auto pastRamp = [](std::vector<int16_t> v) {
        // Removes 240 frames, which are 480 samples, and at most the whole vector, so a file that
        // came out too short fails the comparison instead of erasing past its end.
        v.erase(v.begin(), v.begin() + std::min<size_t>(v.size(), 2 * kRamp));
        return v;
    };
    for (int n = 1; n <= 3; ++n) {
        out->ErrorCode = 99; // OpenStream clears its own error first
        ASSERT_EQ(out->OpenStream(&out.Record), 1);
        EXPECT_EQ(out->ErrorCode, 0);
        EXPECT_NE(out->Opened, 0);
        EXPECT_EQ(out->GetFormat(&out.Record)->Rate, kRate);
        // Each round starts at another frame, leaving 4000, 3000 and 2000 frames, so a file taken
        // from the wrong round does not match.
        out->SetPosition(&out.Record, 1000 * n);
        ASSERT_TRUE(PlayToEnd(out.Record));
        // Readable with the right sizes while the stream is still open.
        EXPECT_EQ(pastRamp(File(out.Record, n).Samples), pastRamp(decoder.Expected(1000 * n, 5000)));
        out->CloseStream(&out.Record);
        EXPECT_EQ(out->Opened, 0);
        EXPECT_EQ(out->Instance, nullptr) << "the closed record holds nothing";
        // Read again after the close, which must leave the finished file as it was.
        EXPECT_EQ(pastRamp(File(out.Record, n).Samples), pastRamp(decoder.Expected(1000 * n, 5000)));
    }
    EXPECT_EQ(decoder.Opens, 3);
    EXPECT_EQ(decoder.Closes, 3);
    // Exactly one file per open: none is reused, and none is added beside them.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(Folder.Path), {}), 3);
}

// --- Failures -------------------------------------------------------------

TEST_F(SpeakerSink, FailedDecoderOpenLeavesTheOutputClosedAndQuiet)
{
    TSynthDecoder decoder(kRate, 2, 5000, TSynthDecoder::Tag());
    decoder.OpenResult = 0;
    decoder.OpenErrorCode = 7;
    TOutput out(GetInfo(), decoder);
    // A failed open has to clean up after itself: the tests of failing opens do not call
    // CloseStream.
    EXPECT_EQ(out->OpenStream(&out.Record), 0);
    EXPECT_EQ(out->ErrorCode, 0) << "the decoder's error shows, not one of ours";
    EXPECT_EQ(decoder.Record.ErrorCode, 7);
    EXPECT_EQ(out->Opened, 0);
    EXPECT_EQ(out->Instance, nullptr);
    // The host may still send these to the closed output.
    out->SetPosition(&out.Record, 100);
    EXPECT_EQ(out->GetLength(&out.Record), 0);
    EXPECT_EQ(out->GetPosition(&out.Record), 0);
    const TPluginFormat *format = out->GetFormat(&out.Record);
    // The format pointer must be usable even without a stream; a rate of 0 says that there is
    // none.
    ASSERT_NE(format, nullptr);
    EXPECT_EQ(format->Rate, 0u);
    auto done = PlayAsync(out.Record);
    EXPECT_EQ(done.wait_for(kTimeout), std::future_status::ready);
    out->StopStream(&out.Record);
    out->PauseStream(&out.Record);
    out->ResumeStream(&out.Record);
    out->SetVolume(&out.Record, -100, 0);
    // The decoder's failure has to be met before a sound file is created, or an empty one would
    // stay behind.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(Folder.Path), {}), 0);
}

TEST_F(SpeakerSink, DecoderErrorMidStreamEndsPlayStreamKeepingWhatCameBefore)
{
    TSynthDecoder decoder(kRate, 2, 30000, TSynthDecoder::Tag(4));
    decoder.FailAtFrame = 10000;
    TOutput out(GetInfo(), decoder);
    ASSERT_EQ(out->OpenStream(&out.Record), 1);
    out->SetPosition(&out.Record, 0);
    ASSERT_TRUE(PlayToEnd(out.Record));
    EXPECT_EQ(out->ErrorCode, 0) << "a record does not copy its source's error";
    EXPECT_NE(decoder.Record.ErrorCode, 0);
    // What came before the error is written in full and unchanged, 10000 frames, with no fade-out
    // at the break.
    EXPECT_EQ(File(out.Record).Samples, decoder.Expected(0, 10000));
    out->CloseStream(&out.Record);
}

struct TFormatCase {
    const char *Name;
    uint32_t Channels;
    uint32_t Bits;
    uint32_t Rate;
};
void PrintTo(const TFormatCase &c, std::ostream *os) { *os << c.Name; }


class SpeakerFormat : public SpeakerSink, public ::testing::WithParamInterface<TFormatCase> {};

TEST_P(SpeakerFormat, RefusesWhatItCannotPlayAndClosesTheDecoder)
{
    const TFormatCase &c = GetParam();
    TSynthDecoder decoder(c.Rate, c.Channels, 5000, TSynthDecoder::Tag());
    decoder.BitsPerSample = c.Bits;
    TOutput out(GetInfo(), decoder);
    EXPECT_EQ(out->OpenStream(&out.Record), 0);
    // The decoder itself opened well, so here the output reports an error of its own, unlike after
    // a failed decoder open.
    EXPECT_NE(out->ErrorCode, 0);
    EXPECT_STREQ(out->GetErrorText(&out.Record), "The decoder delivers a sample format the output cannot play");
    EXPECT_EQ(decoder.Opens, 1);
    // The opens and closes must balance: the output opened the decoder to learn its format and has
    // to close it when it refuses.
    EXPECT_EQ(decoder.Closes, 1);
    EXPECT_EQ(out->Instance, nullptr);
    EXPECT_EQ(out->Opened, 0);
}

// Each case breaks one property and keeps the other two playable, so a refusal can be traced to
// that property.
const TFormatCase kFormatCases[] = {
    {"EightBit", 2, 8, 48000}, {"SixChannels", 6, 16, 48000}, {"NoChannels", 0, 16, 48000}, {"NoRate", 2, 16, 0},
};
INSTANTIATE_TEST_SUITE_P(Cases, SpeakerFormat, ::testing::ValuesIn(kFormatCases),
                         [](const auto &test) { return std::string(test.param.Name); });

TEST_F(SpeakerSink, SinkFolderMissingFailsTheOpen)
{
    // Replaces the folder that SetUp has set with one that does not exist; TearDown removes the
    // variable either way.
    setenv("QUINTUNE_SPEAKER_SINK", (Folder.Str() + "/missing").c_str(), 1);
    TSynthDecoder decoder(kRate, 2, 5000, TSynthDecoder::Tag());
    TOutput out(GetInfo(), decoder);
    EXPECT_EQ(out->OpenStream(&out.Record), 0);
    EXPECT_NE(out->ErrorCode, 0);
    EXPECT_STREQ(out->GetErrorText(&out.Record), "The sound file of the sink could not be written");
    EXPECT_EQ(decoder.Closes, 1);
    EXPECT_EQ(out->Instance, nullptr);
}

// No sink and a backend that does not exist: the open fails cleanly and
// other instances go on. SDL starts once per process, and nothing else in
// this program starts it, so the bad driver is what it sees.
TEST_F(SpeakerSink, MissingSoundDeviceFailsOnlyThatInstance)
{
    TSynthDecoder playingDecoder(kRate, 2, 20000, TSynthDecoder::Tag(6));
    TOutput playing(GetInfo(), playingDecoder);
    // Opened while the sink variable is still set. It is played only after the variable is gone,
    // so the stream has to keep the sink that it got at the open.
    ASSERT_EQ(playing->OpenStream(&playing.Record), 1);

    unsetenv("QUINTUNE_SPEAKER_SINK");
    setenv("SDL_AUDIODRIVER", "nonexistent", 1);
    TSynthDecoder decoder(kRate, 2, 5000, TSynthDecoder::Tag());
    TOutput out(GetInfo(), decoder);
    EXPECT_EQ(out->OpenStream(&out.Record), 0);
    unsetenv("SDL_AUDIODRIVER");
    EXPECT_NE(out->ErrorCode, 0);
    EXPECT_STREQ(out->GetErrorText(&out.Record), "No sound device could be opened");
    EXPECT_EQ(decoder.Opens, 1);
    EXPECT_EQ(decoder.Closes, 1) << "the decoder must be closed again";
    EXPECT_EQ(out->Opened, 0);
    EXPECT_EQ(out->Instance, nullptr);
    EXPECT_EQ(out->GetLength(&out.Record), 0);

    playing->SetPosition(&playing.Record, 0);
    // The failed open of the other record must not have disturbed this one: its file still matches
    // the source in full.
    ASSERT_TRUE(PlayToEnd(playing.Record));
    EXPECT_EQ(File(playing.Record).Samples, playingDecoder.Expected(0, 20000));
    playing->CloseStream(&playing.Record);

    // Brings the file sink back, to show that a new instance can open and play after the device
    // failure in the same process.
    setenv("QUINTUNE_SPEAKER_SINK", Folder.Path.c_str(), 1);
    TSynthDecoder laterDecoder(kRate, 2, 3000, TSynthDecoder::Tag(8));
    TOutput later(GetInfo(), laterDecoder);
    ASSERT_EQ(later->OpenStream(&later.Record), 1);
    later->SetPosition(&later.Record, 0);
    ASSERT_TRUE(PlayToEnd(later.Record));
    EXPECT_EQ(File(later.Record).Samples, laterDecoder.Expected(0, 3000));
    later->CloseStream(&later.Record);
}

} // namespace
