// An output whose PlayStream does not return after a stop: the wait gives
// it up after StopGiveUpTime, the slot is closed for good, and the rest
// goes on.

#include "SlotFixture.h"

#include <chrono>
#include <functional>

namespace {

using TClock = std::chrono::steady_clock;
using namespace std::chrono_literals;

const TRecordedBox GivenUp{"Fake output does not stop playing; the slot is closed", "Fake output",
                           TMessageIcon::Error};

} // namespace

class SlotGiveUpTest : public SlotTest {
protected:
    // An output that plays 4 s in real time and honours no stop, or none
    // while paused; or one whose PlayStream never returns until released.
    void Break(TPlaybackSlot *slot, const std::string &fault)
    {
        auto script = Fakes->Script(&slot->Output);
        script->Fault = fault;
        script->RealTime = fault != "hang-play";
        script->Length = 400;
        script->Rate = 100;
        // A report after the run would call GetErrorText and show a box.
        script->PlayErrorCode = 5;
    }

    // Every call on the slot's records since the last look that the
    // window's thread made.
    std::vector<std::string> WindowCalls(const TPlaybackSlot *slot)
    {
        std::vector<TFakeCall> mine;
        for (const auto &call : Fakes->TakeCalls())
            if (call.Thread == std::this_thread::get_id()
                && (call.Record == &slot->Output || call.Record == &slot->Decoder || call.Record == &slot->Reader))
                mine.push_back(call);
        return Format(mine);
    }

    // Lets the given-up runs end, then frees their slots as the host never
    // does: the worker must have left the library before it is unloaded.
    void Release(const std::vector<TPlaybackSlot *> &abandoned)
    {
        for (TPlaybackSlot *slot : abandoned) {
            Fakes->Script(&slot->Output)->Fault = "";
            ASSERT_TRUE(Fakes->WaitForCall("PlayStreamEnd", &slot->Output, 10s));
            slot->Thread.join(); // the worker ends once its run is back
            std::erase(Slots, slot);
            delete slot;
        }
    }
};

TEST(GiveUpText, NamesTheOutputWithinItsBoundAndTakesNoFormat)
{
    const std::string tail = " does not stop playing; the slot is closed";
    const std::string huge(20000, 'n');
    const struct {
        const char *label;
        const char *name;
        std::string text;
    } cases[] = {
        {"a name", "Speaker", "Speaker" + tail},
        {"no name", nullptr, tail},
        {"a name that looks like a format", "%s%n%x", "%s%n%x" + tail},
        {"a name too long for the box", huge.c_str(), huge.substr(0, ErrorTextSize - 1 - tail.size()) + tail},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        const std::string text = GiveUpText(c.name);
        EXPECT_LE(text.size(), ErrorTextSize - 1);
        EXPECT_EQ(text, c.text);
    }
}

namespace {

struct GiveUpCase {
    const char *label;
    const char *fault;
    bool paused;
    std::function<bool(TPlaybackSlot *)> act; // false: the slot was freed after all
};

const auto Stop = [](TPlaybackSlot *s) {
    StopPlayback(s);
    return true;
};

} // namespace

class SlotGiveUpCases : public SlotGiveUpTest {
protected:
    // The stop (or the operation that stops) returns once the output has
    // been given up, never before StopGiveUpTime; from then on the slot is
    // closed and nothing reaches its records, from either thread.
    void Check(const GiveUpCase &c)
    {
        SCOPED_TRACE(c.label);
        TPlaybackSlot *slot = NewSlot();
        Break(slot, c.fault);
        ASSERT_TRUE(OpenFile(slot, "/music/one.mp3"));
        StartPlayback(slot);
        AwaitPlay(slot);
        if (c.paused)
            TogglePause(slot);
        const size_t boxes = Ui.BoxesSeen().size();

        const auto stopped = TClock::now();
        EXPECT_TRUE(c.act(slot));
        const auto waited = TClock::now() - stopped;
        EXPECT_GE(waited, StopGiveUpTime) << "given up before its time";
        EXPECT_LT(waited, 10s);
        ASSERT_EQ(Ui.BoxesSeen().size(), boxes + 1);
        EXPECT_EQ(Ui.BoxesSeen().back(), GivenUp);
        EXPECT_TRUE(IsAbandoned(slot));
        EXPECT_FALSE(IsOpen(slot));
        EXPECT_FALSE(IsPlaying(slot));
        EXPECT_FALSE(Ui.Busy());

        WindowCalls(slot);
        StartPlayback(slot);
        TogglePause(slot);
        StopPlayback(slot);
        SeekTo(slot, 100);
        SetVolumeBalance(slot, 100, 200);
        EXPECT_FALSE(OpenFile(slot, "/music/three.mp3"));
        EXPECT_EQ(StreamLength(slot), 0);
        EXPECT_EQ(StreamPosition(slot), 0);
        EXPECT_EQ(UnitsPerSecond(slot), 0u);
        EXPECT_EQ(StreamText(slot), "");
        EXPECT_FALSE(DestroySlot(slot));
        EXPECT_EQ(WindowCalls(slot), std::vector<std::string>{});
        EXPECT_EQ(slot->StoredVolume, 100) << "the bars' pair is still kept";

        // Once its run is back the worker ends: no error report, no box.
        Release({slot});
        for (const auto &call : Fakes->TakeCalls())
            EXPECT_NE(call.Entry, "GetErrorText");
        EXPECT_EQ(Ui.BoxesSeen().size(), boxes + 1);
    }
};

TEST_F(SlotGiveUpCases, WhateverWayTheOutputKeepsPlaying)
{
    const GiveUpCase cases[] = {
        {"it ignores the stop", "ignore-stop", false, Stop},
        {"it ignores a stop while paused", "ignore-stop-paused", true, Stop},
        {"it never returns", "hang-play", false, Stop},
    };
    for (const auto &c : cases)
        Check(c);
}

TEST_F(SlotGiveUpCases, WhateverOperationWaitsForTheStop)
{
    const GiveUpCase cases[] = {
        {"seek", "hang-play", false, [](TPlaybackSlot *s) { SeekTo(s, 300); return true; }},
        {"open", "hang-play", false, [](TPlaybackSlot *s) { return !OpenFile(s, "/music/two.mp3"); }},
        {"destroy", "hang-play", false, [](TPlaybackSlot *s) { return !DestroySlot(s); }},
    };
    for (const auto &c : cases)
        Check(c);
}

TEST_F(SlotGiveUpTest, TheOtherSlotsGoOn)
{
    TPlaybackSlot *stuck = NewSlot();
    TPlaybackSlot *other = NewSlot();
    Break(stuck, "hang-play");
    ASSERT_TRUE(OpenFile(stuck, "/music/stuck.mp3"));
    ASSERT_TRUE(OpenFile(other, "/music/other.mp3"));
    StartPlayback(stuck);
    StartPlayback(other);
    AwaitPlay(stuck);
    AwaitPlay(other);

    StopPlayback(stuck);
    EXPECT_TRUE(IsAbandoned(stuck));
    EXPECT_TRUE(IsPlaying(other)) << "the other slot's run was left alone";
    StopPlayback(other);
    EXPECT_FALSE(IsPlaying(other));
    for (int run = 0; run < 3; ++run) {
        SeekTo(other, 100 * run);
        AwaitPlay(other);
        StopPlayback(other);
    }
    EXPECT_EQ(Ui.BoxesSeen(), std::vector<TRecordedBox>{GivenUp});
    EXPECT_FALSE(IsAbandoned(other));
    Release({stuck});
}

// A run that has returned and shows its error box is the user's to close,
// however long that takes: it is not the output that keeps the stop.
TEST_F(SlotGiveUpTest, ARunWhoseBoxStaysOpenIsNotGivenUp)
{
    TPlaybackSlot *slot = NewSlot();
    ASSERT_TRUE(OpenFile(slot, "/music/one.mp3"));
    Fakes->Script(&slot->Output)->PlayErrorCode = 7;
    Fakes->Script(&slot->Output)->ErrorText = "Sound device lost";
    StartPlayback(slot);
    AwaitPlay(slot);
    const auto stopped = TClock::now();
    Ui.WhileOpen = [&](const TSlotUi::TBox &) { std::this_thread::sleep_until(stopped + StopGiveUpTime + 500ms); };
    StopPlayback(slot);
    Ui.WhileOpen = nullptr;
    EXPECT_EQ(Ui.BoxesSeen(), (std::vector<TRecordedBox>{{"Sound device lost", "Fake output", TMessageIcon::Error}}));
    EXPECT_FALSE(IsAbandoned(slot));
    EXPECT_TRUE(IsOpen(slot));
    slot->Output.ErrorCode = 0;
    Fakes->Script(&slot->Output)->PlayErrorCode = 0;
    Fakes->TakeCalls();
    StartPlayback(slot);
    AwaitPlay(slot);
    StopPlayback(slot);
    EXPECT_FALSE(IsPlaying(slot));
}
