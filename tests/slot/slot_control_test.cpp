/*
 * Runs slot operations against fake plug-ins and compares the calls that reach them with exact
 * expected lists. A test creates a slot, brings it to a start state, empties the shared call log,
 * performs an operation and reads the log again. Part of that log is written by the slot's worker
 * thread, so tests that expect a run wait for its PlayStream, or for a number of calls, before
 * they compare. Repeated stops vary with the machine's load and are folded into one where a run
 * may be going.
 */
#include "SlotFixture.h"

#include <chrono>
#include <functional>
#include <set>

namespace {

// One row of the operation table: setup brings a new slot to its start state and its calls are
// thrown away, then act's calls must equal expected, in order. setup takes a SlotTest because
// SlotControlTest is declared further down.
struct OperationCase {
    const char *label;
    std::function<void(SlotTest &, TPlaybackSlot *)> setup;
    std::function<void(TPlaybackSlot *)> act;
    std::vector<std::string> expected;
};

} // namespace

// The helpers are public because the tables' lambdas call them through a SlotControlTest
// reference; a test class derived from this one could not reach protected members that way.
class SlotControlTest : public SlotTest {
public:
    void Open(TPlaybackSlot *slot) { ASSERT_TRUE(OpenFile(slot, "/music/one.mp3")); }
    // For a slot that the test has destroyed itself: without this, TearDown would destroy it a
    // second time. The pointer is compared, not followed, so the call may come after DestroySlot.
    void Forget(TPlaybackSlot *slot)
    {
        ASSERT_EQ(Slots.back(), slot);
        Slots.pop_back();
    }
    void Play(TPlaybackSlot *slot)
    {
        StartPlayback(slot);
        AwaitPlay(slot);
    }

    // Waits until at least `count` calls are in the log, a repeated stop
    // counted once, then takes them.
    std::vector<std::string> CallsAfter(size_t count)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        // Peeking leaves the log intact while the worker adds to it. After five seconds the loop
        // gives up, and the caller's comparison fails with the calls that did arrive. A count of 0
        // does not wait at all.
        while (OneStopPerRun(Format(Fakes->PeekCalls())).size() < count && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return OneStopPerRun(Calls());
    }
};

TEST_F(SlotControlTest, EachOperationMakesExactlyItsCalls)
{
    auto open = [](SlotTest &t, TPlaybackSlot *s) { static_cast<SlotControlTest &>(t).Open(s); };
    auto openPlay = [](SlotTest &t, TPlaybackSlot *s) {
        auto &self = static_cast<SlotControlTest &>(t);
        self.Open(s);
        self.Play(s);
    };
    auto nothing = [](SlotTest &, TPlaybackSlot *) {};

    // The volume reaches the output with its sign turned and the balance as it is: 1200 and -3000
    // arrive as SetVolume(-1200,-3000). A stop is sent even to an open slot that isn't playing,
    // while PlayStreamEnd is expected just in rows whose setup left a run going.
    const OperationCase cases[] = {
        {"open into an empty slot", nothing,
         [](TPlaybackSlot *s) { EXPECT_TRUE(OpenFile(s, "/music/two.mp3")); },
         {"output.OpenStream", "output.SetVolume(0,0)"}},
        {"open into an open stopped slot", open,
         [](TPlaybackSlot *s) { EXPECT_TRUE(OpenFile(s, "/music/two.mp3")); },
         {"output.StopStream", "output.CloseStream", "output.OpenStream", "output.SetVolume(0,0)"}},
        {"open into a playing slot", openPlay,
         [](TPlaybackSlot *s) { EXPECT_TRUE(OpenFile(s, "/music/two.mp3")); },
         {"output.StopStream", "output.PlayStreamEnd", "output.CloseStream", "output.OpenStream",
          "output.SetVolume(0,0)"}},
        {"play", open, StartPlayback,
         {"output.SetPosition(0)", "output.GetLength", "output.PlayStream(0,1000)"}},
        {"pause twice", openPlay,
         [](TPlaybackSlot *s) {
             TogglePause(s);
             TogglePause(s);
         },
         {"output.PauseStream", "output.ResumeStream"}},
        {"stop while paused, play, pause: the pause resumes", openPlay,
         [](TPlaybackSlot *s) {
             TogglePause(s);
             StopPlayback(s);
             // Stopping doesn't clear Paused, and neither does the next start. The second toggle
             // therefore finds the slot paused and sends ResumeStream, not PauseStream.
             EXPECT_TRUE(s->Paused);
             StartPlayback(s);
             ASSERT_TRUE(QuintuneFakeControl()->WaitForCall("PlayStream", &s->Output));
             TogglePause(s);
         },
         {"output.PauseStream", "output.StopStream", "output.PlayStreamEnd", "output.SetPosition(0)",
          "output.GetLength", "output.PlayStream(0,1000)", "output.ResumeStream"}},
        {"seek in a stopped slot", open, [](TPlaybackSlot *s) { SeekTo(s, 300); },
         {"output.StopStream", "output.SetPosition(300)", "output.GetLength", "output.PlayStream(0,1000)"}},
        {"seek in a playing slot", openPlay, [](TPlaybackSlot *s) { SeekTo(s, 300); },
         {"output.StopStream", "output.PlayStreamEnd", "output.SetPosition(300)", "output.GetLength",
          "output.PlayStream(0,1000)"}},
        {"volume and balance while empty", nothing,
         [](TPlaybackSlot *s) { SetVolumeBalance(s, 1200, -3000); }, {}},
        {"volume and balance after open", open,
         [](TPlaybackSlot *s) { SetVolumeBalance(s, 1200, -3000); }, {"output.SetVolume(-1200,-3000)"}},
        {"volume and balance while playing", openPlay,
         [](TPlaybackSlot *s) { SetVolumeBalance(s, 5000, 10000); }, {"output.SetVolume(-5000,10000)"}},
    };

    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        TPlaybackSlot *slot = NewSlot();
        c.setup(*this, slot);
        Calls();
        c.act(slot);
        const auto calls = CallsAfter(c.expected.size());
        EXPECT_EQ(calls, c.expected);
        EXPECT_TRUE(Ui.BoxesSeen().empty());
        DestroySlot(slot);
        Slots.pop_back();
        Fakes->Reset();
    }
}

TEST_F(SlotControlTest, TheStoredPairIsSentAfterEverySuccessfulOpen)
{
    TPlaybackSlot *slot = NewSlot();
    SetVolumeBalance(slot, 700, 2500);
    EXPECT_EQ(slot->StoredVolume, 700);
    EXPECT_EQ(slot->StoredBalance, 2500);
    EXPECT_EQ(Calls(), std::vector<std::string>{}) << "an empty slot only stores the pair";
    // The bars show the stored pair: the stream opened under them sounds so.
    Open(slot);
    EXPECT_EQ(Calls(), (std::vector<std::string>{"output.OpenStream", "output.SetVolume(-700,2500)"}));

    // The slot is open now, so this pair goes out at once, and the reopen sends it again after
    // OpenStream: SetVolume(-5000,-10000) has to appear twice.
    SetVolumeBalance(slot, 5000, -10000);
    Open(slot);
    EXPECT_EQ(OneStopPerRun(Calls()),
              (std::vector<std::string>{"output.SetVolume(-5000,-10000)", "output.StopStream", "output.CloseStream",
                                        "output.OpenStream", "output.SetVolume(-5000,-10000)"}));

    // A failed open sends nothing: there is no stream to hear.
    Fakes->Script(&slot->Decoder)->OpenResult = 0;
    // The old stream is stopped and closed before the new one is tried, so a failed open still
    // logs both calls.
    EXPECT_FALSE(OpenFile(slot, "/music/bad.mp3"));
    EXPECT_EQ(OneStopPerRun(Calls()),
              (std::vector<std::string>{"output.StopStream", "output.CloseStream", "output.OpenStream"}));
}

namespace {

struct StopCase {
    const char *label;
    bool latches;       // the family's latch, or an output that drops an early stop
    int startMillis;    // PlayStream's time before it listens for a stop
    std::function<bool(SlotControlTest &, TPlaybackSlot *)> act; // true: the slot was destroyed
};

} // namespace

// A stop given after the worker was woken but before its PlayStream listens
// is lost on an output without the latch; the host's repeated stop must
// still end every run, whatever the operation that waits.
TEST_F(SlotControlTest, EveryRunEndsByAStopWhetherOrNotTheOutputLatches)
{
    const auto stop = [](SlotControlTest &, TPlaybackSlot *s) {
        StartPlayback(s);
        StopPlayback(s);
        return false;
    };
    const auto backToBack = [](SlotControlTest &, TPlaybackSlot *s) {
        for (int pair = 0; pair < 100; ++pair) {
            StartPlayback(s);
            StopPlayback(s);
        }
        return false;
    };
    // With 50 ms before PlayStream listens, the first stop comes too early. A latching output
    // keeps it and ends the run at about 50 ms; a non-latching one drops it, and the run ends at
    // the first repeat after that point. Were there no repeat, the run would last its 2000 ms and
    // count as not ended by a stop.
    const StopCase cases[] = {
        {"latching output, stop right after play", true, 50, stop},
        {"non-latching output, stop right after play", false, 50, stop},
        {"non-latching output, stop while paused right after play", false, 50,
         [](SlotControlTest &, TPlaybackSlot *s) {
             StartPlayback(s);
             TogglePause(s);
             StopPlayback(s);
             return false;
         }},
        {"non-latching output, seek right after play, then stop", false, 50,
         [](SlotControlTest &, TPlaybackSlot *s) {
             StartPlayback(s);
             SeekTo(s, 300);
             StopPlayback(s);
             return false;
         }},
        {"non-latching output, open right after play", false, 50,
         [](SlotControlTest &, TPlaybackSlot *s) {
             StartPlayback(s);
             EXPECT_TRUE(OpenFile(s, "/music/two.mp3"));
             return false;
         }},
        {"non-latching output, destroy right after play", false, 50,
         [](SlotControlTest &t, TPlaybackSlot *s) {
             StartPlayback(s);
             DestroySlot(s);
             t.Forget(s);
             return true;
         }},
        {"latching output, 100 play and stop pairs back to back", true, 0, backToBack},
        {"non-latching output, 100 play and stop pairs back to back", false, 0, backToBack},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        TPlaybackSlot *slot = NewSlot();
        // The operation may free the slot, so the record's address is taken beforehand. After the
        // operation it is compared with call.Record and not followed.
        const TPluginRecord *output = &slot->Output;
        Open(slot);
        {
            auto script = Fakes->Script(output);
            script->LatchesStop = c.latches;
            script->PlayStartMillis = c.startMillis;
            script->PlayMillis = 2000; // a lost stop shows as a run that ended by itself
        }
        Fakes->TakeCalls();

        const bool destroyed = c.act(*this, slot);

        size_t runs = 0, ends = 0, endedByStop = 0;
        for (const auto &call : Fakes->TakeCalls()) {
            if (call.Record != output)
                continue;
            runs += call.Entry == "PlayStream";
            ends += call.Entry == "PlayStreamEnd";
            // PlayStreamEnd with Arg1 equal to 1 counts as ended by a stop. The three counters
            // must agree, and the check for more than zero runs keeps three zeros from passing.
            endedByStop += call.Entry == "PlayStreamEnd" && call.Arg1 == 1;
        }
        EXPECT_GT(runs, 0u);
        EXPECT_EQ(ends, runs) << "a run was still going when the operation returned";
        EXPECT_EQ(endedByStop, runs) << "a stop was lost: the run went on by itself";
        if (!destroyed) {
            EXPECT_FALSE(IsPlaying(slot));
            DestroySlot(slot);
            Slots.pop_back();
        }
        EXPECT_TRUE(Ui.BoxesSeen().empty());
        Fakes->Reset();
    }
}

TEST_F(SlotControlTest, FailedOpenLeavesTheSlotEmptyAndReportsTheFailingRecord)
{
    struct Case {
        const char *label;
        intptr_t errorCode; // on the decoder
        std::vector<std::string> expected;
        size_t boxes;
    } cases[] = {
        {"with an error code", 42, {"output.StopStream", "output.CloseStream", "output.OpenStream", "decoder.GetErrorText"}, 1},
        {"without an error code", 0, {"output.StopStream", "output.CloseStream", "output.OpenStream"}, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        // A ui of its own keeps one row's boxes apart from the next. The slot reports to it, so
        // the row destroys the slot before the ui goes out of scope.
        TRecordingSlotUi ui;
        TPlaybackSlot *slot = CreateSlot(ui);
        // Gives the failing open an old stream to close, and shows that the slot ends up empty
        // instead of falling back to it.
        ASSERT_TRUE(OpenFile(slot, "/music/old.mp3"));
        {
            auto decoder = Fakes->Script(&slot->Decoder);
            decoder->OpenResult = 0;
            decoder->OpenErrorCode = c.errorCode;
            decoder->ErrorText = "Not an MPEG audio stream";
        }
        Calls();

        EXPECT_FALSE(OpenFile(slot, "/music/new.txt"));
        // The failure is scripted on the decoder, and its code decides the rest: 42 leads to
        // GetErrorText and one box that names the new file, 0 to neither. No run is going, so a
        // single StopStream is expected without filtering.
        EXPECT_EQ(Calls(), c.expected);
        EXPECT_FALSE(IsOpen(slot));
        const auto boxes = ui.BoxesSeen();
        ASSERT_EQ(boxes.size(), c.boxes);
        if (c.boxes) {
            EXPECT_EQ(boxes[0], (TRecordedBox{"Not an MPEG audio stream (/music/new.txt)", "Fake decoder", TMessageIcon::Error}));
        }
        DestroySlot(slot);
        Fakes->Reset(); // a new slot may reuse the old one's address
    }
}

TEST_F(SlotControlTest, StatusReads)
{
    TPlaybackSlot *slot = NewSlot();
    EXPECT_EQ(StreamText(slot), "") << "no stream text while the decoder is closed";
    Fakes->Script(&slot->Output)->Length = 4321;
    Fakes->Script(&slot->Output)->Rate = 44100;
    Fakes->Script(&slot->Decoder)->InfoText = "MPEG 1 Layer III";
    Open(slot);
    EXPECT_TRUE(IsOpen(slot));
    EXPECT_FALSE(IsPlaying(slot));
    EXPECT_EQ(StreamLength(slot), 4321);
    EXPECT_EQ(UnitsPerSecond(slot), 44100u);
    EXPECT_EQ(StreamText(slot), "MPEG 1 Layer III");
    // Seeking in a stopped slot starts a run, which is why the slot plays from here on without
    // StartPlayback.
    SeekTo(slot, 77);
    EXPECT_TRUE(IsPlaying(slot));
    EXPECT_EQ(StreamPosition(slot), 77);
}

TEST_F(SlotControlTest, StreamTextEndsInsideItsBufferWhateverThePluginWrote)
{
    TPlaybackSlot *slot = NewSlot();
    Fakes->Script(&slot->Decoder)->InfoText = std::string(400, 'x');
    Open(slot);
    EXPECT_EQ(StreamText(slot), std::string(255, 'x'));
}

TEST_F(SlotControlTest, StartPlaybackAlwaysStartsFromZero)
{
    TPlaybackSlot *slot = NewSlot();
    Open(slot);
    // Leaves the slot away from zero, so a start that merely went on from the old position would
    // be noticed.
    SeekTo(slot, 500);
    AwaitPlay(slot);
    StopPlayback(slot);
    Calls();
    StartPlayback(slot);
    // Read without waiting for the worker: StartPlayback must have set the position before it
    // returns.
    EXPECT_EQ(Calls().front(), "output.SetPosition(0)");
}

TEST_F(SlotControlTest, FiveSlotsPlayAtOnceEachOnItsOwnWorker)
{
    for (int i = 0; i < SlotCount; ++i) {
        TPlaybackSlot *slot = NewSlot();
        Open(slot);
        // The slots are all started before the first wait, so their runs overlap.
        StartPlayback(slot);
    }
    std::set<std::thread::id> threads;
    for (TPlaybackSlot *slot : Slots) {
        AwaitPlay(slot);
        for (const auto &call : Fakes->PeekCalls())
            if (call.Entry == "PlayStream" && call.Record == &slot->Output) {
                EXPECT_EQ(call.Thread, slot->ThreadId);
                threads.insert(call.Thread);
            }
        EXPECT_TRUE(IsPlaying(slot));
    }
    // As many different thread ids as slots means that no two share a worker, and the next check
    // rules out the test's own thread.
    EXPECT_EQ(threads.size(), size_t(SlotCount));
    EXPECT_EQ(threads.count(std::this_thread::get_id()), 0u);
}
