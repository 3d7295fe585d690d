// Random operations on five slots over the scripted fakes, with errors that
// raise boxes while the window's thread waits. Seeded: a failure prints the
// seed, and QUINTUNE_STRESS_SEED replays it.

#include "fakes/FakeControl.h"
#include "plugin/Plugins.h"
#include "slot/SlotControl.h"
#include "support/RecordingSlotUi.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <random>

namespace {

int EnvInt(const char *name, int fallback)
{
    const char *value = std::getenv(name);
    return value ? std::atoi(value) : fallback;
}

struct TSlotModel {
    bool Open = false;
    int FailedOpensWithCode = 0;
    std::vector<bool> RunsRaise; // per OpenFile call: its runs end with an error
};

class StressRun {
public:
    explicit StressRun(unsigned seed) : Random(seed) {}

    void Run(int steps)
    {
        TRecordingHostUi loaderUi;
        ASSERT_TRUE(LoadPlugins(loaderUi, {FAKE_DIR}));
        Ui.WhileOpen = [this](const TSlotUi::TBox &box) { CheckBox(box); };
        for (int i = 0; i < SlotCount; ++i)
            Slots[i] = CreateSlot(Ui);

        for (int step = 0; step < steps && !::testing::Test::HasFailure(); ++step) {
            Step(Pick(Slots.size()));
            Ui.ServeQueuedBoxes(); // as the event loop does between events
            CheckInvariants();
        }

        for (int i = SlotCount - 1; i >= 0; --i)
            DestroySlot(Slots[i]);
        CheckBoxCounts();
        UnloadPlugins();
    }

private:
    size_t Pick(size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(Random); }

    void Step(size_t index)
    {
        TPlaybackSlot *slot = Slots[index];
        TSlotModel &model = Model[index];
        TFakeControl &fakes = *QuintuneFakeControl();
        switch (Pick(8)) {
        case 0: { // open: fine, failing with a code on one record, failing silently
            const size_t outcome = Pick(4);
            // Scripts and codes are touched only while nothing plays; our
            // plug-ins clear their own codes when they open anew, the fakes
            // leave that to the test.
            StopAndWait(slot);
            slot->Reader.ErrorCode = slot->Decoder.ErrorCode = slot->Output.ErrorCode = 0;
            for (TPluginRecord *record : {&slot->Reader, &slot->Decoder, &slot->Output}) {
                auto script = fakes.Script(record);
                script->OpenResult = 1;
                script->OpenErrorCode = 0;
                script->PlayErrorCode = 0;
                script->PlayMillis = Pick(3) == 0 ? int(Pick(30)) : -1;
                script->ErrorText = "slot " + std::to_string(index) + " " + std::to_string(Pick(1000));
            }
            if (outcome == 1 || outcome == 2) {
                auto failing = fakes.Script(outcome == 1 ? &slot->Decoder : &slot->Reader);
                failing->OpenResult = 0;
                failing->OpenErrorCode = outcome == 1 ? 22 : 2;
            } else if (outcome == 3) {
                fakes.Script(&slot->Output)->OpenResult = 0;
            }
            const bool raise = outcome == 0 && Pick(2) == 0;
            if (raise)
                fakes.Script(&slot->Output)->PlayErrorCode = 5;
            model.RunsRaise.push_back(raise);
            const bool opened = OpenFile(slot, "/music/stress " + std::to_string(index) + ".mp3");
            EXPECT_EQ(opened, outcome == 0);
            model.Open = opened;
            if (outcome == 1 || outcome == 2)
                ++model.FailedOpensWithCode;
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
            if (IsPlaying(slot))
                StopPlayback(slot);
            break;
        case 5:
            if (IsOpen(slot))
                SeekTo(slot, int32_t(Pick(1000)));
            break;
        case 6:
            SetVolumeBalance(slot, int32_t(Pick(5001)), int32_t(Pick(20001)) - 10000);
            break;
        case 7:
            (void)StreamText(slot);
            (void)StreamPosition(slot);
            (void)UnitsPerSecond(slot);
            break;
        }
    }

    // A box must name a slot; a run's box comes while its slot still shows
    // as playing, a failed open's while the slot is empty.
    void CheckBox(const TSlotUi::TBox &box)
    {
        const size_t index = box.Text.size() > 5 ? size_t(box.Text[5] - '0') : SlotCount;
        ASSERT_LT(index, size_t(SlotCount)) << box.Text;
        if (Slots[index]->Output.Opened != 0) {
            EXPECT_TRUE(Slots[index]->Playing) << "a run's box after Playing fell: " << box.Text;
        }
        ++BoxesPerSlot[index];
    }

    void CheckInvariants()
    {
        for (int i = 0; i < SlotCount; ++i) {
            TPlaybackSlot *slot = Slots[i];
            EXPECT_EQ(IsOpen(slot), Model[i].Open) << "slot " << i;
            TFakeInstance &fake = QuintuneFakeControl()->Instance(&slot->Output);
            const bool playing = slot->Playing; // read before the fake's view
            std::lock_guard guard(fake.Lock);
            if (!playing) {
                EXPECT_FALSE(fake.InPlay) << "slot " << i << ": the fake plays but Playing is clear";
            }
        }
    }

    // Every run of a file whose runs end with an error showed exactly one
    // box, and so did every failed open that left a code; nothing else did.
    void CheckBoxCounts()
    {
        std::array<int, SlotCount> expected{};
        std::array<int, SlotCount> opens{};
        for (const auto &call : QuintuneFakeControl()->PeekCalls()) {
            for (int i = 0; i < SlotCount; ++i) {
                if (call.Record != &Slots[i]->Output)
                    continue;
                if (call.Entry == "OpenStream")
                    ++opens[i];
                if (call.Entry == "PlayStreamEnd" && opens[i] > 0 && Model[i].RunsRaise[opens[i] - 1])
                    ++expected[i];
            }
        }
        for (int i = 0; i < SlotCount; ++i) {
            EXPECT_EQ(size_t(opens[i]), Model[i].RunsRaise.size()) << "slot " << i;
            EXPECT_EQ(BoxesPerSlot[i], expected[i] + Model[i].FailedOpensWithCode) << "slot " << i;
        }
    }

    std::mt19937 Random;
    TRecordingSlotUi Ui;
    std::array<TPlaybackSlot *, SlotCount> Slots{};
    std::array<TSlotModel, SlotCount> Model{};
    std::array<int, SlotCount> BoxesPerSlot{};
};

} // namespace

TEST(SlotStress, RandomOperationsKeepEverySlotUnderControl)
{
    const int seconds = EnvInt("QUINTUNE_STRESS_SECONDS", 10);
    const int fixedSeed = EnvInt("QUINTUNE_STRESS_SEED", -1);
    TWatchdog watchdog(std::chrono::seconds(seconds + 60));
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    unsigned seed = fixedSeed >= 0 ? unsigned(fixedSeed) : std::random_device{}();
    int seeds = 0;
    do {
        SCOPED_TRACE("seed " + std::to_string(seed));
        QuintuneFakeControl()->Reset();
        StressRun(seed).Run(300);
        ++seeds;
        ++seed;
    } while (fixedSeed < 0 && std::chrono::steady_clock::now() < end && !::testing::Test::HasFailure());
    std::printf("stress: %d seeds of 300 steps\n", seeds);
}
