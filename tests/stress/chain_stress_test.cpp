// Random operations on five slots over the real plug-ins, the Speaker on
// its file sink in real time, with good and broken files mixed. Seeded: a
// failure prints the seed, and QUINTUNE_STRESS_SEED replays it.

#include "plugin/Plugins.h"
#include "slot/SlotControl.h"
#include "support/Fixtures.h"
#include "support/RecordingSlotUi.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <random>

namespace {

// Falls back only when the variable is unset; set but not numeric text goes through atoi and reads
// as 0.
int EnvInt(const char *name, int fallback)
{
    const char *value = std::getenv(name);
    return value ? std::atoi(value) : fallback;
}

struct TFile {
    const char *Name;
    const char *FailsOn; // "reader", "decoder" or nullptr: opens
};

// Each entry is drawn with equal chance, and four of the twelve must fail, so about one open in
// three should leave its slot empty.
const TFile Files[] = {
    {"cbr192.mp3", nullptr},     {"vbr.mp3", nullptr},         {"mono.mp3", nullptr},
    {"layer2.mp2", nullptr},     {"mpeg25_8000.mp3", nullptr}, {"truncated.mp3", nullptr},
    {"concat.mp3", nullptr},     {"layer2_free.mp2", nullptr}, {"random.mp3", "decoder"},
    {"text.mp3", "decoder"},     {"empty.mp3", "decoder"},     {"missing.mp3", "reader"},
};

} // namespace

// The open array is the model: after every step each slot's IsOpen must match it, whichever slot
// was touched. The loop ends on time or at the first failed check.
TEST(ChainStress, RandomOperationsOnTheRealChainKeepEverySlotUnderControl)
{
    const int seconds = EnvInt("QUINTUNE_STRESS_SECONDS", 10);
    // Any negative value means no fixed seed, so 0 can be replayed too.
    const int fixedSeed = EnvInt("QUINTUNE_STRESS_SEED", -1);
    TWatchdog watchdog(std::chrono::seconds(seconds + 60));
    TTempFolder sink;
    setenv("QUINTUNE_SPEAKER_SINK", sink.Str().c_str(), 1);
    unsetenv("QUINTUNE_SPEAKER_SINK_FAST");
    TRecordingHostUi loaderUi;
    ASSERT_TRUE(LoadPlugins(loaderUi, {QUINTUNE_BIN_DIR}));

    const unsigned seed = fixedSeed >= 0 ? unsigned(fixedSeed) : std::random_device{}();
    SCOPED_TRACE("seed " + std::to_string(seed));
    // A seed repeats the draws, but the number of steps that fit and whether a slot is still
    // playing when asked depend on the clock.
    std::mt19937 random(seed);
    // n must be at least 1: for 0, n - 1 wraps to the largest size_t.
    auto pick = [&](size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(random); };

    TRecordingSlotUi ui;
    std::array<TPlaybackSlot *, SlotCount> slots{};
    for (auto &slot : slots)
        slot = CreateSlot(ui);
    // Only an open changes this; pausing, stopping and seeking must leave the file open.
    std::array<bool, SlotCount> open{};
    int steps = 0;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < end && !::testing::Test::HasFailure()) {
        const size_t index = pick(SlotCount);
        TPlaybackSlot *slot = slots[index];
        // Starting has two of the seven cases, so it is drawn twice as often as stopping.
        switch (pick(7)) {
        case 0: {
            const TFile &file = Files[pick(std::size(Files))];
            const size_t boxes = ui.BoxesSeen().size();
            const bool opened = OpenFile(slot, FixturePath(file.Name));
            EXPECT_EQ(opened, file.FailsOn == nullptr) << file.Name;
            // A failed open must also empty a slot that held a file before.
            open[index] = opened;
            const auto seen = ui.BoxesSeen();
            if (file.FailsOn != nullptr) {
                // A stale box of the stopped run may come first; the last
                // one is the open's.
                ASSERT_GT(seen.size(), boxes) << file.Name;
                // The caption names the plug-in that failed: missing.mp3 expects the reader's
                // name, text.mp3 the decoder's.
                const char *name = std::string(file.FailsOn) == "reader" ? ReaderInfo.Name : DecoderInfo.Name;
                EXPECT_EQ(seen.back().Caption, name) << file.Name;
            }
            break;
        }
        case 1:
        case 2:
            if (IsOpen(slot) && !IsPlaying(slot))
                StartPlayback(slot);
            break;
        case 3:
            if (IsPlaying(slot))
                TogglePause(slot);
            break;
        case 4:
            if (IsPlaying(slot)) {
                StopPlayback(slot);
                EXPECT_FALSE(IsPlaying(slot));
            }
            break;
        case 5:
            // No IsPlaying test here: a seek must also set a stopped slot playing.
            if (IsOpen(slot)) {
                // In the first half, so that the run cannot have ended by
                // itself before the check.
                const int32_t half = StreamLength(slot) / 2;
                // A length of 1001 gives half 500 and targets 0 to 499; a length of 0 or 1 gives
                // half 0, which pick cannot take.
                SeekTo(slot, half > 0 ? int32_t(pick(size_t(half))) : 0);
                EXPECT_TRUE(IsPlaying(slot));
            }
            break;
        case 6:
            // Volume covers 0 to 5000, balance -10000 to 10000.
            SetVolumeBalance(slot, int32_t(pick(5001)), int32_t(pick(20001)) - 10000);
            (void)StreamText(slot);
            if (IsOpen(slot)) {
                const int32_t position = StreamPosition(slot);
                EXPECT_GE(position, 0);
                EXPECT_LE(position, StreamLength(slot));
                EXPECT_GT(UnitsPerSecond(slot), 0u);
            }
            break;
        }
        ui.ServeQueuedBoxes();
        // Checks all slots, so an operation that disturbs a neighbour is caught in the same step.
        for (int i = 0; i < SlotCount; ++i)
            EXPECT_EQ(IsOpen(slots[i]), open[i]) << "slot " << i;
        ++steps;
    }
    // Slots go before UnloadPlugins, as their records call into the plug-ins' code.
    for (int i = SlotCount - 1; i >= 0; --i)
        DestroySlot(slots[i]);
    UnloadPlugins();
    // The environment outlives the test, while the sink folder does not.
    unsetenv("QUINTUNE_SPEAKER_SINK");
    std::printf("chain stress: seed %u, %d steps\n", seed, steps);
}
