// The Speaker's mixer on its own: no device, no file.

#include "Mixer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

using speaker::TFadeOut;
using speaker::TMixer;

constexpr int kRamp = 240;

// Distinct stereo frames: left 2i+1, right -(2i+1), scaled to stay in range.
std::vector<int16_t> Frames(size_t count, int scale = 7)
{
    std::vector<int16_t> v(count * 2);
    for (size_t i = 0; i < count; ++i) {
        v[2 * i] = static_cast<int16_t>((static_cast<int>(i) * scale) % 30000 + 1000);
        v[2 * i + 1] = static_cast<int16_t>(-v[2 * i]);
    }
    return v;
}

TMixer MakeMixer(size_t ringFrames)
{
    TMixer m;
    m.Ring.Reset(ringFrames);
    m.RampFrames = kRamp;
    m.Fade.Jump(1.0f);
    return m;
}

// Takes everything the mixer gives in periods of the given size.
std::vector<int16_t> Drain(TMixer &m, size_t period, size_t max = SIZE_MAX)
{
    std::vector<int16_t> out, buf(period * 2);
    while (out.size() / 2 < max) {
        bool changed = false;
        const size_t n = m.Consume(buf.data(), std::min(period, max - out.size() / 2), changed);
        if (n == 0)
            break;
        out.insert(out.end(), buf.begin(), buf.begin() + 2 * n);
    }
    return out;
}

struct TPeriodCase {
    const char *Name;
    size_t Ring;
    size_t Push;
    size_t Period;
};

class MixerUnity : public ::testing::TestWithParam<TPeriodCase> {};

// At 0/0 the frames leave bit exact, across the ring's wrap and whatever
// the period.
TEST_P(MixerUnity, PassesFramesUnchanged)
{
    const auto &c = GetParam();
    TMixer m = MakeMixer(c.Ring);
    const auto src = Frames(3 * c.Ring);
    std::vector<int16_t> out;
    size_t pushed = 0;
    while (pushed < src.size() / 2) {
        const size_t n = std::min({c.Push, m.Ring.Space(), src.size() / 2 - pushed});
        m.Ring.Push(src.data() + 2 * pushed, n, 2);
        pushed += n;
        const auto got = Drain(m, c.Period, c.Push / 2 + 1);
        out.insert(out.end(), got.begin(), got.end());
    }
    const auto rest = Drain(m, c.Period);
    out.insert(out.end(), rest.begin(), rest.end());
    EXPECT_EQ(out, src);
    EXPECT_EQ(m.Consumed, static_cast<int64_t>(src.size() / 2));
}

const TPeriodCase kPeriodCases[] = {
    {"SmallPeriods", 1000, 300, 7}, {"PeriodOverWrap", 1000, 999, 512}, {"OneFrame", 16, 5, 1}, {"WholeRing", 64, 64, 64},
};
INSTANTIATE_TEST_SUITE_P(Cases, MixerUnity, ::testing::ValuesIn(kPeriodCases),
                         [](const auto &test) { return std::string(test.param.Name); });

TEST(Mixer, MonoPlaysOnBothSides)
{
    TMixer m = MakeMixer(100);
    const std::vector<int16_t> mono = {1, -2, 3, -4, 5};
    m.Ring.Push(mono.data(), mono.size(), 1);
    EXPECT_EQ(Drain(m, 3), (std::vector<int16_t>{1, 1, -2, -2, 3, 3, -4, -4, 5, 5}));
}

struct TGainCase {
    int32_t Volume;
    int32_t Balance;
    double LeftDb;
    double RightDb;
};

class MixerGain : public ::testing::TestWithParam<TGainCase> {};

TEST_P(MixerGain, HundredthsOfADecibelPerChannel)
{
    const auto &c = GetParam();
    const auto g = speaker::GainsOf(c.Volume, c.Balance);
    EXPECT_NEAR(20 * std::log10(g.Left), c.LeftDb, 0.001);
    EXPECT_NEAR(20 * std::log10(g.Right), c.RightDb, 0.001);

    int32_t v = 1, b = 1;
    speaker::UnpackVolume(speaker::PackVolume(c.Volume, c.Balance), v, b);
    EXPECT_EQ(v, c.Volume);
    EXPECT_EQ(b, c.Balance);

    // Steady gains scale each sample, rounded to the nearest.
    TMixer m = MakeMixer(100);
    m.SetGains(g, false);
    const auto src = Frames(50, 611);
    m.Ring.Push(src.data(), 50, 2);
    const auto out = Drain(m, 50);
    ASSERT_EQ(out.size(), src.size());
    for (size_t i = 0; i < src.size(); ++i)
        ASSERT_NEAR(out[i], src[i] * (i % 2 ? g.Right : g.Left), 0.5) << i;
}

const TGainCase kGainCases[] = {
    {0, 0, 0, 0},           {-600, 0, -6, -6},         {0, 3000, -30, 0},
    {0, -3000, 0, -30},     {-5000, 10000, -150, -50}, {-10000, -10000, -100, -200},
};
INSTANTIATE_TEST_SUITE_P(Cases, MixerGain, ::testing::ValuesIn(kGainCases));

// Frames against source frames: the gain of each (left channel).
std::vector<double> GainsOf(const std::vector<int16_t> &out, const std::vector<int16_t> &src, size_t from)
{
    std::vector<double> g;
    for (size_t i = 0; 2 * i < out.size(); ++i)
        g.push_back(out[2 * i] / static_cast<double>(src[2 * (from + i)]));
    return g;
}

void ExpectRamp(const std::vector<double> &g, bool rising, const char *what)
{
    ASSERT_EQ(g.size(), static_cast<size_t>(kRamp)) << what;
    for (size_t i = 1; i < g.size(); ++i) {
        ASSERT_TRUE(rising ? g[i] >= g[i - 1] - 1e-3 : g[i] <= g[i - 1] + 1e-3) << what << " turns at " << i;
        ASSERT_LE(std::abs(g[i] - g[i - 1]), 2.0 / kRamp) << what << " jumps at " << i;
    }
    EXPECT_NEAR(g.back(), rising ? 1.0 : 0.0, 1e-3) << what;
}

struct TFadeCase {
    const char *Name;
    TFadeOut Why;
};

class MixerFadeOut : public ::testing::TestWithParam<TFadeCase> {};

// A stop or seek fades over the ramp, ends in silence, drops the rest and
// reports it once.
TEST_P(MixerFadeOut, EndsInSilenceAndDropsTheRest)
{
    TMixer m = MakeMixer(2000);
    const auto src = Frames(2000);
    m.Ring.Push(src.data(), 2000, 2);
    EXPECT_EQ(Drain(m, 100, 100).size(), 200u);
    m.BeginFadeOut(GetParam().Why);
    EXPECT_FALSE(m.TailDone);
    std::vector<int16_t> buf(2 * 1000);
    bool changed = false;
    const size_t n = m.Consume(buf.data(), 1000, changed);
    EXPECT_TRUE(changed);
    EXPECT_TRUE(m.TailDone);
    EXPECT_EQ(m.FadeOut, TFadeOut::None);
    EXPECT_TRUE(m.Ring.Empty()) << "what the run left is never heard";
    buf.resize(2 * n);
    ExpectRamp(GainsOf(buf, src, 100), false, "fade-out");
    EXPECT_EQ(buf[2 * (n - 1)], 0);
}

const TFadeCase kFadeCases[] = {{"Stop", TFadeOut::Stop}, {"Seek", TFadeOut::Seek}};
INSTANTIATE_TEST_SUITE_P(Cases, MixerFadeOut, ::testing::ValuesIn(kFadeCases),
                         [](const auto &test) { return std::string(test.param.Name); });

// A pause ramps down and holds the exact frame; a resume ramps up from
// it: no frame is lost.
TEST(Mixer, PauseHoldsAndResumeGoesOnFromTheSameFrame)
{
    TMixer m = MakeMixer(4000);
    const auto src = Frames(4000);
    m.Ring.Push(src.data(), 4000, 2);
    Drain(m, 100, 1000);
    m.Paused = true;
    const auto down = Drain(m, 64);
    EXPECT_TRUE(m.Held);
    ExpectRamp(GainsOf(down, src, 1000), false, "pause");
    EXPECT_TRUE(Drain(m, 64).empty()) << "a held mixer gives nothing";
    EXPECT_EQ(m.Consumed, 1000 + kRamp);
    m.Paused = false;
    const auto up = Drain(m, 64, kRamp);
    EXPECT_FALSE(m.Held);
    ExpectRamp(GainsOf(up, src, 1000 + kRamp), true, "resume");
    const auto rest = Drain(m, 64);
    EXPECT_EQ(rest, std::vector<int16_t>(src.begin() + 2 * (1000 + 2 * kRamp), src.end()));
}

struct TRunCase {
    const char *Name;
    bool FadeIn;
};

class MixerRun : public ::testing::TestWithParam<TRunCase> {};

// A run from a seek ramps in and is exact after the ramp; one from the
// start is exact from its first frame.
TEST_P(MixerRun, StartsAtFullLevelOrRampsIn)
{
    TMixer m = MakeMixer(1000);
    const auto src = Frames(1000);
    m.Ring.Push(src.data(), 1000, 2);
    m.BeginRun(GetParam().FadeIn);
    const auto out = Drain(m, 100);
    ASSERT_EQ(out.size(), src.size());
    if (GetParam().FadeIn) {
        ExpectRamp(GainsOf(std::vector<int16_t>(out.begin(), out.begin() + 2 * kRamp), src, 0), true, "fade-in");
        EXPECT_EQ(std::vector<int16_t>(out.begin() + 2 * kRamp, out.end()),
                  std::vector<int16_t>(src.begin() + 2 * kRamp, src.end()));
    } else {
        EXPECT_EQ(out, src);
    }
}

const TRunCase kRunCases[] = {{"FromTheStart", false}, {"AfterASeek", true}};
INSTANTIATE_TEST_SUITE_P(Cases, MixerRun, ::testing::ValuesIn(kRunCases),
                         [](const auto &test) { return std::string(test.param.Name); });

// A volume change ramps per channel and settles on the exact gain.
TEST(Mixer, VolumeChangeRampsToTheNewGain)
{
    TMixer m = MakeMixer(2000);
    const auto src = Frames(2000);
    m.Ring.Push(src.data(), 2000, 2);
    Drain(m, 50, 500);
    const auto g = speaker::GainsOf(-600, 0);
    m.SetGains(g, true);
    const auto out = Drain(m, 50);
    ASSERT_EQ(out.size(), 2u * 1500);
    const auto gains = GainsOf(out, src, 500);
    for (size_t i = 1; i < static_cast<size_t>(kRamp); ++i)
        ASSERT_LE(gains[i], gains[i - 1] + 1e-3) << i;
    for (size_t i = kRamp; i < gains.size(); ++i)
        ASSERT_NEAR(out[2 * i], std::nearbyint(src[2 * (500 + i)] * g.Left), 0.5) << i;
}

// What a server holds, by index: the mixer writes into it period by
// period, and may write over it from an index on.
struct TServer {
    std::vector<int16_t> Frames;
    int64_t End = 0;

    void Write(TMixer &m, size_t frames, int64_t at)
    {
        std::vector<int16_t> buf(2 * frames);
        bool changed = false;
        const size_t n = m.Consume(buf.data(), frames, changed, at);
        if (Frames.size() < 2 * (at + n))
            Frames.resize(2 * (at + n));
        std::copy(buf.begin(), buf.begin() + 2 * n, Frames.begin() + 2 * at);
        End = at + static_cast<int64_t>(n);
    }
    void Fill(TMixer &m, size_t period, size_t frames)
    {
        for (size_t done = 0; done < frames; done += period)
            Write(m, std::min(period, frames - done), End);
    }
};

struct TOverCase {
    const char *Name;
    int64_t At;          // where the change is written over what is held
    int32_t Volume;      // the gain set at the change
    bool PauseBefore;    // a pause was held before the change
    bool Pause;          // the change pauses
};

class MixerWriteOver : public ::testing::TestWithParam<TOverCase> {};

// Writing over what a server holds continues the same source frames from
// the same ramps: without a change it gives the same frames again, and a
// change ramps from the gain the frame had, with no step at the splice.
TEST_P(MixerWriteOver, GoesOnFromTheFrameAndTheGainItHad)
{
    const auto &c = GetParam();
    TMixer m = MakeMixer(4000);
    m.KeepLimit = 3000;
    m.Ring.Reset(4000, m.KeepLimit);
    const auto src = Frames(4000);
    m.Ring.Push(src.data(), 4000, 2);
    TServer server;
    server.Fill(m, 300, 1000);
    if (c.PauseBefore) {
        m.Paused = true;
        server.Fill(m, 300, 600);
        EXPECT_TRUE(m.Held);
        m.Paused = false;
    }
    const std::vector<int16_t> before = server.Frames;
    const int64_t end = server.End;
    if (c.Volume != 0)
        m.SetGains(speaker::GainsOf(c.Volume, 0), true);
    m.Paused = c.Pause;
    const size_t back = m.Unwrite(c.At);
    const int64_t from = std::min(c.At, end);
    EXPECT_EQ(back, static_cast<size_t>(end - from)) << "all frames from the index on come back";
    EXPECT_EQ(m.Consumed, from);
    server.Write(m, 1000, c.At);
    const auto &after = server.Frames;
    const int64_t last = c.At + kRamp + (c.Pause ? 0 : 50);
    ASSERT_GE(after.size(), 2u * last);
    EXPECT_TRUE(std::equal(after.begin(), after.begin() + 2 * from, before.begin())) << "what comes before stays";
    if (c.Volume == 0 && !c.Pause && !c.PauseBefore) {
        EXPECT_TRUE(std::equal(after.begin(), after.begin() + 2 * end, before.begin())) << "nothing changed, same frames";
        return;
    }
    // The gain of each frame against its source frame (past a gap of
    // silence the source goes on where it stopped) moves by at most a
    // ramp's step from frame to frame around the splice.
    std::vector<double> gains;
    for (int64_t i = c.At - 50; i < last; ++i) {
        const int64_t source = i < c.At ? i : i - (c.At - from);
        gains.push_back(after[2 * i] / static_cast<double>(src[2 * source]));
    }
    for (size_t i = 1; i < gains.size(); ++i)
        ASSERT_LE(std::abs(gains[i] - gains[i - 1]), 2.0 / kRamp + 1e-3) << "a step at " << (c.At - 50 + i);
    const double target = c.Pause ? 0.0 : std::pow(10.0, c.Volume / 2000.0);
    EXPECT_NEAR(gains.back(), target, 2.0 / kRamp);
    if (c.Pause) {
        EXPECT_TRUE(m.Held);
    }
}

const TOverCase kOverCases[] = {
    {"NothingChanged", 600, 0, false, false},  {"VolumeChange", 600, -1200, false, false},
    {"PauseAtTheIndex", 777, 0, false, true},  {"ResumeWithinTheFade", 1100, 0, true, false},
    {"ResumeAfterTheFade", 1300, 0, true, false},
};
INSTANTIATE_TEST_SUITE_P(Cases, MixerWriteOver, ::testing::ValuesIn(kOverCases),
                         [](const auto &test) { return std::string(test.param.Name); });

// What is kept is bounded and given back as heard: the ring reads again.
TEST(Mixer, KeepsNoMoreThanItsLimitAndLetsGoWhatIsHeard)
{
    TMixer m = MakeMixer(1000);
    m.KeepLimit = 500;
    m.Ring.Reset(1000, m.KeepLimit);
    const auto src = Frames(3000);
    m.Ring.Push(src.data(), 1000, 2);
    EXPECT_EQ(m.Ring.Space(), 0u);
    TServer server;
    server.Fill(m, 100, 800);
    EXPECT_EQ(m.Ring.Kept(), 500u);
    EXPECT_EQ(m.WrittenFrom(), 300);
    EXPECT_EQ(m.Ring.Space(), 800u) << "what is kept takes no room from reading ahead";
    EXPECT_EQ(m.Unwrite(100), 500u) << "only what is kept comes back";
    EXPECT_EQ(m.Ring.Size(), 700u);
    server.Write(m, 700, 300);
    m.Forget(900);
    EXPECT_EQ(m.WrittenFrom(), 900);
    EXPECT_EQ(m.Ring.Kept(), 100u);
    EXPECT_EQ(server.Frames, std::vector<int16_t>(src.begin(), src.begin() + 2 * 1000)) << "the frames are the same";
    m.DiscardNow();
    EXPECT_EQ(m.WrittenFrom(), -1);
    EXPECT_EQ(m.Ring.Kept(), 0u);
}

} // namespace
