// The slots' rules without a window: the fake plug-ins through the real
// loader, the slot layer's boxes recorded, each change observed with
// QSignalSpy.

#include "fakes/FakeControl.h"
#include "plugin/Plugins.h"
#include "slot/PlaybackSlot.h"
#include "slot/SlotControl.h"
#include "support/Polling.h"
#include "support/RecordingSlotUi.h"
#include "ui/SlotRules.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

namespace {

// The switch has no default label, so a compiler that checks enum switches can report an
// enumerator added later. A value outside the enum falls through to "?", which matches no expected
// name and so shows up as a failed comparison.
std::string StateName(TSlotState state)
{
    switch (state) {
    case TSlotState::Empty: return "empty";
    case TSlotState::Stopped: return "stopped";
    case TSlotState::Playing: return "playing";
    case TSlotState::Paused: return "paused";
    case TSlotState::Abandoned: return "unusable";
    }
    return "?";
}

// Joins the names in the fixed order Open, Play, Pause, Stop, whatever the state, so expected
// strings must keep that order. With Open and Play set the result is "Open Play"; with nothing on
// offer it is an empty string.
std::string OfferNames(const TSlotOffer &offer)
{
    std::string names;
    for (const auto &[on, name] : {std::pair{offer.Open, "Open"}, std::pair{offer.Play, "Play"},
                                   std::pair{offer.Pause, "Pause"}, std::pair{offer.Stop, "Stop"}})
        if (on)
            names += (names.empty() ? "" : " ") + std::string(name);
    return names;
}

} // namespace

// Gives each test freshly loaded fake plug-ins and a full row of empty slots. The fixture creates
// the slots and destroys them itself; Rules is handed plain pointers, so a slot has to leave Rules
// before it is destroyed.
class SlotRulesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The tests of one process share this control, so it is reset before the plug-ins load;
        // scripts and recorded calls of an earlier test would otherwise reach this one.
        Fakes()->Reset();
        TRecordingHostUi loaderUi;
        ASSERT_TRUE(LoadPlugins(loaderUi, {FAKE_DIR}));
        for (int i = 0; i < SlotCount; ++i) {
            TPlaybackSlot *slot = CreateSlot(Ui);
            ASSERT_NE(slot, nullptr);
            // Slots are appended in creation order, so the index used throughout the tests is the
            // position in this loop.
            Rules.Append(slot);
        }
    }

    void TearDown() override
    {
        // Runs even when an assertion in SetUp stopped it halfway, so the loop goes by what Rules
        // holds and not by SlotCount. Taking from the end leaves the indices of the remaining
        // slots alone, and the pointer is fetched before Remove because it can't be looked up
        // afterwards.
        while (Rules.Count() > 0) {
            TPlaybackSlot *slot = Rules.Slot(Rules.Count() - 1);
            Rules.Remove(Rules.Count() - 1);
            DestroySlot(slot);
        }
        // Comes last, since the slots use the plug-ins until they are destroyed.
        UnloadPlugins();
    }

    static TFakeControl *Fakes() { return QuintuneFakeControl(); }
    TPlaybackSlot *Slot(int index) const { return Rules.Slot(index); }

    // A fatal assertion leaves only the function it stands in. A failed open here marks the test
    // as failed, but the calling test carries on with its next line.
    void Open(int index, const char *path = "/music/one.mp3") { ASSERT_TRUE(Rules.Open(index, path)); }

    // Waits for a PlayStream call on this slot's output record, so that what a test does next
    // meets a run that has reached the plug-in. Tests that must not wait, or expect no start, call
    // Rules.Play directly.
    void Play(int index)
    {
        Rules.Play(index);
        ASSERT_TRUE(Fakes()->WaitForCall("PlayStream", &Slot(index)->Output));
    }

    // Peeks at the log without emptying it, so several counts can be taken after one action. Calls
    // are matched by the address of the slot's output record, which keeps other slots' calls out;
    // the comparison adds 0 or 1.
    size_t Count(const std::string &entry, int index) const
    {
        size_t count = 0;
        for (const auto &call : Fakes()->PeekCalls())
            count += call.Entry == entry && call.Record == &Slot(index)->Output;
        return count;
    }

    // Collects the SetPosition targets in call order, in the stream's own units and not in the
    // microseconds that the seek requests take.
    std::vector<int32_t> Seeks(int index) const
    {
        std::vector<int32_t> positions;
        for (const auto &call : Fakes()->PeekCalls())
            if (call.Entry == "SetPosition" && call.Record == &Slot(index)->Output)
                positions.push_back(call.Arg1);
        return positions;
    }

    std::string States() const
    {
        std::string states;
        for (int i = 0; i < Rules.Count(); ++i)
            states += (i ? " " : "") + StateName(Rules.State(i));
        return states;
    }

    // Reads the slot index from the first argument of each recorded signal. Comparing the whole
    // list checks the slot and the number of signals at once: {1} means exactly one signal, for
    // slot 1.
    static std::vector<int> Indices(const QSignalSpy &spy)
    {
        std::vector<int> indices;
        for (const QList<QVariant> &arguments : spy)
            indices.push_back(arguments.at(0).toInt());
        return indices;
    }

    // Declared first, so it is constructed before Ui and Rules and destroyed after them. Ui in
    // turn must precede Rules, whose initialiser takes it.
    TWatchdog Watchdog{std::chrono::seconds(60)};
    TRecordingSlotUi Ui;
    TSlotRules Rules{Ui};
};

TEST_F(SlotRulesTest, EachCommandChangesWhatTheSlotShowsAndOffersAndSaysSo)
{
    // The steps form one sequence on slot 1: each starts from the state the one before it left, so
    // they can't be reordered or run alone.
    const struct {
        const char *label;
        std::function<void()> act;
        const char *state;
        const char *offers;
    } steps[] = {
        {"at first", [] {}, "empty", "Open"},
        {"open", [&] { Open(1); }, "stopped", "Open Play"},
        {"play", [&] { Play(1); }, "playing", "Pause Stop"},
        {"pause", [&] { Rules.TogglePause(1); }, "paused", "Pause Stop"},
        {"pause again: resumes", [&] { Rules.TogglePause(1); }, "playing", "Pause Stop"},
        {"stop", [&] { Rules.Stop(1); }, "stopped", "Open Play"},
        {"seek: plays from there", [&] { Rules.Seek(1, 500); }, "playing", "Pause Stop"},
        {"open into it again: stopped", [&] { Open(1, "/music/two.mp3"); }, "stopped", "Open Play"},
    };
    for (const auto &step : steps) {
        SCOPED_TRACE(step.label);
        // A new spy for each step, so signals of earlier steps don't count towards this one.
        QSignalSpy changed(&Rules, &TSlotRules::Changed);
        step.act();
        EXPECT_EQ(StateName(Rules.State(1)), step.state);
        EXPECT_EQ(OfferNames(Rules.Offers(1)), step.offers);
        // The first step does nothing and must signal nothing. Each later one must signal slot 1
        // exactly once, even where an action both moves and starts the stream, as the seek on the
        // stopped slot does.
        EXPECT_EQ(Indices(changed), std::string(step.label) == "at first" ? std::vector<int>{} : std::vector<int>{1});
    }
    EXPECT_EQ(Rules.Name(1).toStdString(), "two.mp3");
    EXPECT_EQ(Rules.Name(0).toStdString(), "<empty>");
    EXPECT_EQ(States(), "empty stopped empty empty empty");
}

TEST_F(SlotRulesTest, AFailedOpenKeepsTheNameAndEmptiesTheSlot)
{
    Open(0, "/music/good.mp3");
    // Scripted after the first open, so that good.mp3 succeeds and only the second open is
    // refused.
    Fakes()->Script(&Slot(0)->Decoder)->OpenResult = 0;
    Fakes()->Script(&Slot(0)->Decoder)->OpenErrorCode = 3;
    QSignalSpy changed(&Rules, &TSlotRules::Changed);
    EXPECT_FALSE(Rules.Open(0, "/music/bad.mp3"));
    EXPECT_EQ(Indices(changed), std::vector<int>{0});
    EXPECT_EQ(Rules.Name(0).toStdString(), "good.mp3");
    EXPECT_EQ(StateName(Rules.State(0)), "empty");
    EXPECT_FALSE(Rules.View(0).HasFile);
    EXPECT_EQ(Ui.BoxesSeen().size(), 1u) << "the open's own box";
}

// The window's buttons act on what they offered when pressed; a request
// from outside does only what the slot offers now.
TEST_F(SlotRulesTest, CommandsActAsOfferedRequestsOnlyAsOfferedNow)
{
    const struct {
        const char *label;
        std::function<void()> setup;
        std::function<void()> act;
        const char *state;
        // Counts of plug-in calls made by act alone. A start from the beginning shows as one
        // SetPosition, a resume as none, which is how the table tells the two apart.
        size_t seeks, pauses, resumes, stops;
    } cases[] = {
        {"Play command on a playing slot: from 0 again", [&] { Play(0); }, [&] { Rules.Play(0); },
         "playing", 1, 0, 0, 0},
        {"Play request on a playing slot: nothing", [&] { Play(0); }, [&] { Rules.RequestPlay(0); },
         "playing", 0, 0, 0, 0},
        {"Play request on a paused slot: resumes where it is", [&] { Play(0); Rules.TogglePause(0); },
         [&] { Rules.RequestPlay(0); }, "playing", 0, 0, 1, 0},
        {"Play request on a stopped slot: from 0", [] {}, [&] { Rules.RequestPlay(0); }, "playing", 1, 0, 0, 0},
        {"Pause request on a stopped slot: nothing", [] {}, [&] { Rules.RequestPause(0); }, "stopped", 0, 0, 0, 0},
        {"Pause request on a paused slot: nothing", [&] { Play(0); Rules.TogglePause(0); },
         [&] { Rules.RequestPause(0); }, "paused", 0, 0, 0, 0},
        {"PlayPause request: pauses what plays", [&] { Play(0); }, [&] { Rules.RequestPlayPause(0); },
         "paused", 0, 1, 0, 0},
        {"PlayPause request: resumes what is paused", [&] { Play(0); Rules.TogglePause(0); },
         [&] { Rules.RequestPlayPause(0); }, "playing", 0, 0, 1, 0},
        {"PlayPause request: plays what is stopped", [] {}, [&] { Rules.RequestPlayPause(0); }, "playing", 1, 0, 0, 0},
        {"Stop request on a stopped slot: nothing", [] {}, [&] { Rules.RequestStop(0); }, "stopped", 0, 0, 0, 0},
        {"Stop request on a paused slot: stops", [&] { Play(0); Rules.TogglePause(0); },
         [&] { Rules.RequestStop(0); }, "stopped", 0, 0, 0, 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        Open(0);
        c.setup();
        // Empties the log, so the calls made by the open and the setup are not counted against the
        // action.
        Fakes()->TakeCalls();
        c.act();
        EXPECT_EQ(StateName(Rules.State(0)), c.state);
        EXPECT_EQ(Seeks(0).size(), c.seeks);
        EXPECT_EQ(Count("PauseStream", 0), c.pauses);
        EXPECT_EQ(Count("ResumeStream", 0), c.resumes);
        // Compared as yes or no, because how many StopStream calls one stop takes is not part of
        // the rule.
        EXPECT_EQ(Count("StopStream", 0) > 0, c.stops > 0);
        // A stop leaves the Paused flag as it was, so after a paused case the flag still has to be
        // toggled off below.
        Rules.Stop(0);
        // Each case starts unpaused.
        if (Slot(0)->Paused)
            Rules.TogglePause(0);
    }
}

// Paused outlives a stop while the next run plays: a pause request must
// still pause what is heard, and the state shows what is heard.
TEST_F(SlotRulesTest, APauseFromBeforeAStopDoesNotShowAndDoesNotHoldBackAPause)
{
    Open(0);
    Play(0);
    Rules.TogglePause(0);
    Rules.Stop(0);
    // The precondition of the whole test: without a flag left over from the first run, the checks
    // below would prove nothing.
    ASSERT_TRUE(Slot(0)->Paused);
    Play(0);
    EXPECT_EQ(StateName(Rules.State(0)), "playing");
    // The first run's pause is in the log too and would spoil the count of PauseStream.
    Fakes()->TakeCalls();
    // The flag is still set although the stream is heard, so a single toggle would only clear it.
    // The first toggle clears it and sends ResumeStream, the second sets it and sends PauseStream,
    // and the slot ends up paused.
    Rules.RequestPause(0);
    EXPECT_EQ(StateName(Rules.State(0)), "paused");
    EXPECT_EQ(Count("ResumeStream", 0), 1u) << "the first toggle resumes";
    EXPECT_EQ(Count("PauseStream", 0), 1u) << "the second pauses";
}

TEST_F(SlotRulesTest, EverySeekSaysWhereItWent)
{
    Open(0); // 1000 units at 100 a second: 10 s
    Play(0);
    // The seeks column is in stream units, the seeked column in microseconds. At 100 units a
    // second one unit is 10000 microseconds, so 250 units are signalled as 2500000 and a request
    // for 7000000 lands on 700.
    const struct {
        const char *label;
        std::function<void()> act;
        std::vector<int32_t> seeks;
        std::vector<qint64> seeked;
    } cases[] = {
        {"the window's seek", [&] { Rules.Seek(0, 250); }, {250}, {2500000}},
        {"to a place", [&] { Rules.RequestSeekTo(0, 7000000); }, {700}, {7000000}},
        {"to the end", [&] { Rules.RequestSeekTo(0, 10000000); }, {1000}, {10000000}},
        {"beyond the end: nothing", [&] { Rules.RequestSeekTo(0, 10010000); }, {}, {}},
        {"before the start: nothing", [&] { Rules.RequestSeekTo(0, -1); }, {}, {}},
        {"back from where it is", [&] { Rules.RequestSeekBy(0, -1000000); }, {200}, {2000000}},
        {"back past the start: the start", [&] { Rules.RequestSeekBy(0, -60000000); }, {0}, {0}},
        {"on past the end: nothing", [&] { Rules.RequestSeekBy(0, 9000000); }, {}, {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        {
            // Puts the stream back at 300 units, 3 s, before each case, so relative seeks don't
            // depend on the last jump. From there 1 s back gives 200, 60 s back is held at 0, and
            // 9 s on would be 12 s of 10 and is refused. The block releases the lock before the
            // action runs.
            TFakeInstance &instance = Fakes()->Instance(&Slot(0)->Output);
            std::lock_guard guard(instance.Lock);
            instance.Position = 300;
        }
        Fakes()->TakeCalls();
        QSignalSpy seeked(&Rules, &TSlotRules::Seeked);
        c.act();
        EXPECT_EQ(Seeks(0), c.seeks);
        std::vector<qint64> heard;
        for (const QList<QVariant> &arguments : seeked) {
            EXPECT_EQ(arguments.at(0).toInt(), 0);
            heard.push_back(arguments.at(1).toLongLong());
        }
        EXPECT_EQ(heard, c.seeked);
        // Holds for the refused requests as well: they leave the run going.
        EXPECT_EQ(StateName(Rules.State(0)), "playing");
    }
    // A play from the start is a jump to 0 as well; a pause is none.
    {
        Rules.Stop(0);
        QSignalSpy seeked(&Rules, &TSlotRules::Seeked);
        Play(0);
        Rules.TogglePause(0);
        ASSERT_EQ(seeked.size(), 1);
        EXPECT_EQ(seeked.at(0).at(1).toLongLong(), 0);
    }
    // A stopped slot with nothing open cannot be sought.
    QSignalSpy seeked(&Rules, &TSlotRules::Seeked);
    // Zero is asked for as place and as offset, so neither request could be refused for lying out
    // of range; what refuses them is that the slot is empty.
    Rules.RequestSeekTo(1, 0);
    Rules.RequestSeekBy(1, 0);
    EXPECT_TRUE(seeked.isEmpty());
    EXPECT_EQ(StateName(Rules.State(1)), "empty");
}

TEST_F(SlotRulesTest, VolumeFollowsTheBarsCurveBothWays)
{
    Open(0);
    // The bar runs against the volume: bar = (1 - volume) * 5000, so 0.25 gives 3750 and full
    // volume gives 0. Volumes outside 0 to 1 are held at the nearest end first, so -3.0 gives 5000
    // and 4.0 gives 0.
    const struct {
        double volume;
        int32_t bar;
    } cases[] = {{1.0, 0}, {0.5, 2500}, {0.0, 5000}, {0.25, 3750}, {-3.0, 5000}, {4.0, 0}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.volume);
        Fakes()->TakeCalls();
        QSignalSpy changed(&Rules, &TSlotRules::Changed);
        Rules.RequestVolume(0, c.volume);
        EXPECT_EQ(Slot(0)->StoredVolume, c.bar);
        EXPECT_EQ(Rules.View(0).VolumeBar, c.bar);
        // The way back: the bar must yield the volume after limiting, not the one requested.
        EXPECT_DOUBLE_EQ(VolumeOfBar(c.bar), std::clamp(c.volume, 0.0, 1.0));
        EXPECT_EQ(Count("SetVolume", 0), 1u);
        EXPECT_EQ(Indices(changed), std::vector<int>{0});
    }
    Fakes()->TakeCalls();
    // Comparisons with NaN are false, so limiting to a range would let it through; it needs a
    // refusal of its own.
    Rules.RequestVolume(0, std::nan(""));
    EXPECT_EQ(Count("SetVolume", 0), 0u) << "not a number: nothing";
}

// While a slot operation waits (here a stop that shows its run's box) no
// action starts, and the view says so; volume still goes through.
TEST_F(SlotRulesTest, NothingStartsWhileAnOperationWaits)
{
    Open(0);
    Open(1);
    Play(0);
    // Set once the run has started, so the error belongs to a run under way and the stop is what
    // brings up its box.
    Fakes()->Script(&Slot(0)->Output)->PlayErrorCode = 9;
    Fakes()->Script(&Slot(0)->Output)->ErrorText = "Device lost";
    std::vector<std::string> startedInBox;
    bool busyInBox = false;
    // Called while the box is open, thus from inside Rules.Stop(0) below. The commands in it
    // re-enter the rules in the middle of that stop.
    Ui.WhileOpen = [&](const TSlotUi::TBox &) {
        // Slot 1 has no operation of its own, yet must report busy: the wait on slot 0 holds back
        // all slots.
        busyInBox = Rules.View(1).Busy && Rules.Busy();
        const size_t before = Fakes()->PeekCalls().size();
        Rules.RequestPlay(1);
        Rules.Play(1);
        Rules.Seek(1, 100);
        Rules.RequestSeekTo(1, 0);
        Rules.Open(1, "/music/other.mp3");
        Rules.RequestVolume(1, 0.5);
        const auto calls = Fakes()->PeekCalls();
        // Looks only at calls logged since the box opened. rfind with position 0 is a prefix test;
        // entries starting with "Get" are left out, since reading the state starts nothing.
        for (size_t i = before; i < calls.size(); ++i)
            if (calls[i].Entry.rfind("Get", 0) != 0)
                startedInBox.push_back(calls[i].Entry);
    };
    Rules.Stop(0);
    // Also proves that the callback ran, and ran once; otherwise the values it fills in would say
    // nothing.
    ASSERT_EQ(Ui.BoxesSeen().size(), 1u);
    EXPECT_TRUE(busyInBox);
    EXPECT_EQ(startedInBox, std::vector<std::string>{"SetVolume"});
    EXPECT_EQ(StateName(Rules.State(1)), "stopped");
    EXPECT_EQ(Rules.Name(1).toStdString(), "one.mp3");
    EXPECT_FALSE(Rules.View(1).Busy);
}

// What changes without an action, a run that ends by itself, is signalled
// by the next Refresh, once.
TEST_F(SlotRulesTest, RefreshSignalsWhatChangedBehindTheRulesBack)
{
    Open(0);
    Open(2);
    Fakes()->Script(&Slot(2)->Output)->PlayMillis = 0; // ends at once
    Play(0);
    Play(2);
    ASSERT_TRUE(Fakes()->WaitForCall("PlayStreamEnd", &Slot(2)->Output));
    // The plug-in's own end of the run comes before the slot layer has noticed it, so both are
    // awaited. The spy is created after that, which leaves the signals of opening and playing out
    // of the count.
    ASSERT_TRUE(WaitFor([&] { return !IsPlaying(Slot(2)); }));
    QSignalSpy changed(&Rules, &TSlotRules::Changed);
    Rules.Refresh();
    EXPECT_EQ(Indices(changed), std::vector<int>{2});
    EXPECT_EQ(StateName(Rules.State(2)), "stopped");
    Rules.Refresh();
    EXPECT_EQ(Indices(changed), std::vector<int>{2}) << "told once";

    // What a player shows of the stream changes by itself too; the
    // position moving on is no change.
    changed.clear();
    {
        TFakeInstance &instance = Fakes()->Instance(&Slot(0)->Output);
        std::lock_guard guard(instance.Lock);
        instance.Position = 400;
    }
    Rules.Refresh();
    EXPECT_TRUE(changed.isEmpty());
    // Nothing announces the new text; Refresh finds it by comparing with what it last saw.
    Fakes()->Script(&Slot(0)->Decoder)->InfoText = "Another bit rate";
    Rules.Refresh();
    EXPECT_EQ(Indices(changed), std::vector<int>{0});
    EXPECT_EQ(Rules.View(0).Stream.toStdString(), "Another bit rate");
}

TEST_F(SlotRulesTest, FilesFromOutsideGoWhereNothingIsLost)
{
    // playing, paused, stopped, empty, empty
    Open(0);
    Open(1);
    Open(2);
    Play(0);
    Play(1);
    Rules.TogglePause(1);
    ASSERT_EQ(States(), "playing paused stopped empty empty");
    // Turns a QList into a std::vector, so it can be compared with the expected vectors.
    const auto list = [](const QList<int> &entries) { return std::vector<int>(entries.begin(), entries.end()); };
    // Takes the given slot and all after it whatever their state: slot 1 is included although it
    // is paused.
    EXPECT_EQ(list(Rules.EntriesFrom(1)), (std::vector<int>{1, 2, 3, 4}));
    // Free means neither playing nor paused. Slot 2 counts although it has a file open, as
    // replacing that file interrupts nothing.
    EXPECT_EQ(list(Rules.FreeEntries()), (std::vector<int>{2, 3, 4}));
    EXPECT_EQ(list(Rules.FreeEntriesAfter(0)), (std::vector<int>{0, 2, 3, 4})) << "its own slot, then the free";
    // Only free slots behind the given one follow it, so slot 2 is not offered. An index of -1
    // names no slot and gives an empty list.
    EXPECT_EQ(list(Rules.FreeEntriesAfter(3)), (std::vector<int>{3, 4}));
    EXPECT_EQ(list(Rules.FreeEntriesAfter(-1)), std::vector<int>{});

    Fakes()->Script(&Slot(3)->Decoder)->OpenResult = 0;
    Fakes()->Script(&Slot(3)->Decoder)->OpenErrorCode = 3;
    Fakes()->Script(&Slot(3)->Decoder)->ErrorText = "Not an MPEG stream";
    std::vector<TSlotUi::TBox> failures;
    // Files and slots are paired by position: a goes to 2, b to 3, c to 4, and d has no slot left
    // and is passed over without a failure entry. The refusal in slot 3 doesn't shift the pairing,
    // so c still lands in 4.
    const QList<int> opened = Rules.OpenInto({2, 3, 4}, {"/m/a.mp3", "/m/b.mp3", "/m/c.mp3", "/m/d.mp3"}, failures);
    EXPECT_EQ(list(opened), (std::vector<int>{2, 4}));
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_EQ(failures[0].Text, "Not an MPEG stream (/m/b.mp3)");
    EXPECT_TRUE(Ui.BoxesSeen().empty()) << "handed back, not shown";
    EXPECT_EQ(States(), "playing paused stopped empty stopped");
    EXPECT_EQ(Rules.Path(4).toStdString(), "/m/c.mp3");
}
