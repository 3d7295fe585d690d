/*
 * Tests the worker side of a slot: which error a finished run reports, on which thread its box
 * opens, how the worker is woken and parked, and how slots are created and destroyed. Errors are
 * produced by writing ErrorCode into a slot's record or by scripting the fake plug-ins, and the
 * outcome is read from the recorded boxes and calls. A worker that has a box to show waits for the
 * test's thread, which stands for the window's, to serve it, either explicitly or from inside a
 * stop or destroy.
 */
#include "SlotFixture.h"

#include <future>
#include <system_error>

class SlotWorkerTest : public SlotTest {};

TEST_F(SlotWorkerTest, FirstRecordWithAnErrorWins)
{
    struct Case {
        const char *label;
        // Which records carry an error code. The order of the fields is also the order of
        // precedence: reader, decoder, output.
        bool reader, decoder, output;
        std::vector<TRecordedBox> expected;
    } cases[] = {
        {"none", false, false, false, {}},
        {"reader", true, false, false, {{"Reader says no (/music/a b.mp3)", "Fake reader", TMessageIcon::Error}}},
        {"decoder", false, true, false, {{"Decoder says no (/music/a b.mp3)", "Fake decoder", TMessageIcon::Error}}},
        {"output", false, false, true, {{"Output says no", "Fake output", TMessageIcon::Error}}},
        {"decoder and output", false, true, true, {{"Decoder says no (/music/a b.mp3)", "Fake decoder", TMessageIcon::Error}}},
        {"all three", true, true, true, {{"Reader says no (/music/a b.mp3)", "Fake reader", TMessageIcon::Error}}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        TRecordingSlotUi ui;
        TPlaybackSlot *slot = CreateSlot(ui);
        ASSERT_TRUE(OpenFile(slot, "/music/a b.mp3"));
        Fakes->Script(&slot->Reader)->ErrorText = "Reader says no";
        Fakes->Script(&slot->Decoder)->ErrorText = "Decoder says no";
        Fakes->Script(&slot->Output)->ErrorText = "Output says no";
        // All three texts are scripted whatever the row, so the choice can rest on the codes
        // alone. A negative code such as the decoder's -1 counts as an error like a positive one.
        slot->Reader.ErrorCode = c.reader ? 2 : 0;
        slot->Decoder.ErrorCode = c.decoder ? -1 : 0;
        slot->Output.ErrorCode = c.output ? 9 : 0;

        ReportSlotError(slot);
        EXPECT_EQ(ui.BoxesSeen(), c.expected);
        // Nothing is cleared: the same box comes again at the next report.
        ReportSlotError(slot);
        auto twice = c.expected;
        twice.insert(twice.end(), c.expected.begin(), c.expected.end());
        EXPECT_EQ(ui.BoxesSeen(), twice);
        EXPECT_EQ(slot->Reader.ErrorCode, c.reader ? 2 : 0);

        slot->Reader.ErrorCode = slot->Decoder.ErrorCode = slot->Output.ErrorCode = 0;
        DestroySlot(slot);
        Fakes->Reset(); // a new slot may reuse the old one's address
    }
}

TEST_F(SlotWorkerTest, ReaderErrorTextIsNeverTakenAsAFormat)
{
    TPlaybackSlot *slot = NewSlot();
    ASSERT_TRUE(OpenFile(slot, "/music/%s%n%x.mp3"));
    Fakes->Script(&slot->Reader)->ErrorText = "%s%s%n";
    slot->Reader.ErrorCode = 1;
    ReportSlotError(slot);
    ASSERT_EQ(Ui.BoxesSeen().size(), 1u);
    // Text and path both hold % sequences, and both must come out character by character.
    EXPECT_EQ(Ui.BoxesSeen()[0].Text, "%s%s%n (/music/%s%n%x.mp3)");
    slot->Reader.ErrorCode = 0;
}

TEST_F(SlotWorkerTest, ErrorTextsAreBoundedWhateverThePluginSaysAndNameTheFile)
{
    const std::string tail = " (/music/one.mp3)";
    // The longest text a box can carry. For reader and decoder the reason gives up the 17
    // characters that the tail needs, so the total is still ErrorTextSize - 1; the output's text
    // has no tail and fills the whole room.
    const std::string room(ErrorTextSize - 1, 'e');
    const struct {
        const char *label;
        TGuardedRecord TPlaybackSlot::*record;
        std::string text;
    } cases[] = {
        {"reader", &TPlaybackSlot::Reader, room.substr(tail.size()) + tail},
        {"decoder", &TPlaybackSlot::Decoder, room.substr(tail.size()) + tail},
        // The output's error is the device's, not the file's.
        {"output", &TPlaybackSlot::Output, room},
    };
    TPlaybackSlot *slot = NewSlot();
    ASSERT_TRUE(OpenFile(slot, "/music/one.mp3"));
    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        TPluginRecord &record = slot->*c.record;
        Fakes->Script(&record)->ErrorText = std::string(20000, 'e');
        record.ErrorCode = 1;
        const size_t before = Ui.BoxesSeen().size();
        ReportSlotError(slot);
        ASSERT_EQ(Ui.BoxesSeen().size(), before + 1);
        EXPECT_EQ(Ui.BoxesSeen().back().Text, c.text);
        // The slot is used again by the next row, and a code left on the reader would win over the
        // decoder's.
        record.ErrorCode = 0;
    }
}

TEST(ErrorTextWithPath, CutsTheReasonAndKeepsThePathWhole)
{
    const size_t room = ErrorTextSize - 1;
    const std::string longPath = "/" + std::string(4000, 'p') + ".mp3";
    // These lengths depend on ErrorTextSize: the path of 4005 characters must fit with its 3
    // characters of space and brackets, or the unsigned subtraction below would wrap, and the path
    // of 9001 must be too long to fit.
    const std::string hugePath = "/" + std::string(9000, 'p');
    const std::string longReason(20000, 'e');
    // A null reason or path counts as empty. In the third row " (/a.mp3)" takes 9 characters and
    // the reason gets the rest. In the last row the path takes the whole room: the reason is gone,
    // and the cut also takes the closing bracket.
    const struct {
        const char *label;
        const char *reason;
        const char *path;
        std::string text;
    } cases[] = {
        {"both short", "Can't open", "/a.mp3", "Can't open (/a.mp3)"},
        {"null reason and path", nullptr, nullptr, " ()"},
        {"a long reason gives way", longReason.c_str(), "/a.mp3", std::string(room - 9, 'e') + " (/a.mp3)"},
        {"a long path stays whole", longReason.c_str(), longPath.c_str(),
         std::string(room - longPath.size() - 3, 'e') + " (" + longPath + ")"},
        {"a path that alone overflows is cut", "why", hugePath.c_str(), (" (" + hugePath).substr(0, room)},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        const std::string text = ErrorTextWithPath(c.reason, c.path);
        EXPECT_LE(text.size(), room);
        EXPECT_EQ(text, c.text);
    }
}

TEST_F(SlotWorkerTest, LongReaderErrorIsShownWhole)
{
    TPlaybackSlot *slot = NewSlot();
    // 605 characters: with the fake's own "Fake error", used here because no text is scripted, the
    // message comes to 618 and must not be cut.
    const std::string path = "/" + std::string(600, 'p') + ".mp3";
    ASSERT_TRUE(OpenFile(slot, path));
    slot->Reader.ErrorCode = 1;
    ReportSlotError(slot);
    ASSERT_EQ(Ui.BoxesSeen().size(), 1u);
    EXPECT_EQ(Ui.BoxesSeen()[0].Text, "Fake error (" + path + ")");
    slot->Reader.ErrorCode = 0;
}

TEST_F(SlotWorkerTest, BoxOfARunEndedByStopIsShownInsideTheWaitAndEveryTime)
{
    TPlaybackSlot *slot = NewSlot();
    ASSERT_TRUE(OpenFile(slot, "/music/one.mp3"));
    Fakes->Script(&slot->Output)->PlayErrorCode = 7;
    Fakes->Script(&slot->Output)->ErrorText = "Sound device lost";
    std::vector<bool> playingWhileOpen;
    std::vector<bool> busyWhileOpen;
    Ui.WhileOpen = [&](const TSlotUi::TBox &) {
        EXPECT_TRUE(Ui.OnWindowThread());
        playingWhileOpen.push_back(slot->Playing);
        busyWhileOpen.push_back(Ui.Busy());
    };

    for (int run = 1; run <= 2; ++run) {
        StartPlayback(slot);
        AwaitPlay(slot);
        Fakes->TakeCalls();
        StopPlayback(slot); // the worker's box is served from inside this wait
        EXPECT_FALSE(slot->Playing);
        EXPECT_EQ(Ui.BoxesSeen().size(), size_t(run));
    }
    EXPECT_EQ(Ui.BoxesSeen()[1], (TRecordedBox{"Sound device lost", "Fake output", TMessageIcon::Error}));
    // The slot still shows as playing while its box is open.
    EXPECT_EQ(playingWhileOpen, (std::vector<bool>{true, true}));
    EXPECT_EQ(busyWhileOpen, (std::vector<bool>{true, true}));
    EXPECT_FALSE(Ui.Busy());
    // The hook refers to vectors that end with this test, while TearDown destroys the slot later.
    // Clearing the code in the record and in the script leaves no error for a further box.
    slot->Output.ErrorCode = 0;
    Fakes->Script(&slot->Output)->PlayErrorCode = 0;
}

TEST_F(SlotWorkerTest, BoxOfARunThatEndedByItselfWaitsForTheWindowThread)
{
    TPlaybackSlot *slot = NewSlot();
    ASSERT_TRUE(OpenFile(slot, "/music/one.mp3"));
    // The run ends at once without a stop, so there is no wait in StopPlayback that could serve
    // the box.
    Fakes->Script(&slot->Output)->PlayMillis = 0;
    Fakes->Script(&slot->Output)->PlayErrorCode = 3;
    StartPlayback(slot);
    // The worker blocks on its box until the window's thread serves it.
    ASSERT_TRUE(Ui.ServePosted());
    // The worker notifies after it has cleared Playing, so the flag can be checked from here on.
    ASSERT_TRUE(Ui.WaitForNotifies(1));
    EXPECT_FALSE(slot->Playing);
    EXPECT_EQ(Ui.BoxesSeen().size(), 1u);
    slot->Output.ErrorCode = 0;
}

TEST_F(SlotWorkerTest, WakeBetweenClearingPlayingAndParkingStartsTheNextRun)
{
    TPlaybackSlot *slot = NewSlot();
    ASSERT_TRUE(OpenFile(slot, "/music/one.mp3"));
    Fakes->Script(&slot->Output)->PlayMillis = 0;
    // Runs on the worker right after it cleared Playing, before it parks.
    Ui.NotifyHook = [slot] {
        // This is the worker's own thread, so the wake surely comes before the park. If Park
        // dropped it, Playing would stay true with no run behind it, and the second notify would
        // not come.
        slot->Playing = true;
        slot->WakeSignal.Wake();
    };
    Fakes->TakeCalls();
    StartPlayback(slot);
    ASSERT_TRUE(Ui.WaitForNotifies(2));
    size_t runs = 0;
    for (const auto &call : Fakes->PeekCalls())
        runs += call.Entry == "PlayStream";
    EXPECT_EQ(runs, 2u);
    EXPECT_FALSE(slot->Playing);
}

TEST_F(SlotWorkerTest, WakeWithNeitherFlagDoesNothing)
{
    TPlaybackSlot *slot = NewSlot();
    ASSERT_TRUE(OpenFile(slot, "/music/one.mp3"));
    Fakes->TakeCalls();
    slot->WakeSignal.Wake();
    ASSERT_TRUE(Ui.WaitForNotifies(1)); // the worker went once round its loop
    EXPECT_TRUE(Fakes->PeekCalls().empty());
    EXPECT_FALSE(slot->Playing);
}

TEST_F(SlotWorkerTest, DestroyingASlotThatNeverHadAFileCallsNoEntryPoint)
{
    TPlaybackSlot *slot = CreateSlot(Ui);
    // Creating the slot calls GetInfo, which PeekCalls would otherwise show below.
    Fakes->TakeCalls();
    DestroySlot(slot);
    EXPECT_TRUE(Fakes->PeekCalls().empty());
}

TEST_F(SlotWorkerTest, DestroyingAPlayingSlotStopsWaitsForItsBoxEndsTheWorkerThenCloses)
{
    TPlaybackSlot *slot = CreateSlot(Ui);
    ASSERT_TRUE(OpenFile(slot, "/music/one.mp3"));
    Fakes->Script(&slot->Output)->PlayErrorCode = 5;
    StartPlayback(slot);
    AwaitPlay(slot);
    Fakes->TakeCalls();
    DestroySlot(slot);
    std::vector<std::string> entries;
    // Names without arguments, and with GetInfo left in. GetErrorText has to come before
    // CloseStream: the worker must have made its report before its records are closed.
    for (const auto &call : Fakes->TakeCalls())
        entries.push_back(call.Role + "." + call.Entry);
    EXPECT_EQ(OneStopPerRun(entries), (std::vector<std::string>{"output.StopStream", "output.PlayStreamEnd",
                                                                "output.GetErrorText", "output.CloseStream"}));
    EXPECT_EQ(Ui.BoxesSeen().size(), 1u);
}

TEST_F(SlotWorkerTest, FailedThreadCreationRaisesAndDiscardsTheSlot)
{
    TPlaybackSlot *first = NewSlot();
    // Fails as std::thread does when the system has no thread to give. CreateSlot must turn that
    // into a TSlotError.
    const TThreadStarter failing = [](std::function<void()>) -> std::thread {
        throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
    };
    try {
        CreateSlot(Ui, failing);
        ADD_FAILURE() << "the second creation should fail";
    } catch (const TSlotError &error) {
        EXPECT_STREQ(error.what(), "Can't create thread");
    }
    // Both slots that were made work.
    TPlaybackSlot *second = NewSlot();
    for (TPlaybackSlot *slot : {first, second}) {
        ASSERT_TRUE(OpenFile(slot, "/music/one.mp3"));
        StartPlayback(slot);
        AwaitPlay(slot);
        StopPlayback(slot);
    }
}

// The description records were complete (the loader checks them); a
// GetInfo that fills a slot's record worse, or writes past it, counts as a
// failed load too.
TEST_F(SlotWorkerTest, ABrokenSlotRecordIsRefusedLikeAFailedLoad)
{
    struct Case {
        const char *role;
        const char *field;
        const char *message;
    };
    // 15 fields for 3 roles give 45 rows. "past-the-record" is no field: it stands for the write
    // beyond the record's end. The message names the library file of the role at fault.
    std::vector<Case> cases;
    for (const char *field : {"Name", "OpenStream", "CloseStream", "GetFormat", "GetInfoText", "GetErrorText",
                              "SetVolume", "GetLength", "GetPosition", "SetPosition", "PauseStream", "ResumeStream",
                              "StopStream", "PlayStream", "past-the-record"}) {
        cases.push_back({"reader", field, "Can't load Feeder.tpx"});
        cases.push_back({"decoder", field, "Can't load Unpacker.tpx"});
        cases.push_back({"output", field, "Can't load Speaker.tpx"});
    }
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.role) + " without " + c.field);
        TRecordingSlotUi ui;
        // The description was GetInfo's first call; the second slot's
        // record is its third.
        Fakes->SetGetInfoFault({c.role, c.field, 3});
        TPlaybackSlot *first = CreateSlot(ui);
        ASSERT_NE(first, nullptr);
        // Returns null with a box and a request to terminate, unlike the failed thread creation,
        // which throws.
        EXPECT_EQ(CreateSlot(ui), nullptr);
        EXPECT_EQ(ui.BoxesSeen(), (std::vector<TRecordedBox>{{c.message, "Error", TMessageIcon::Error}}));
        EXPECT_EQ(ui.TerminateRequests, 1);
        // The slot made before still works.
        ASSERT_TRUE(OpenFile(first, "/music/one.mp3"));
        StartPlayback(first);
        AwaitPlay(first);
        StopPlayback(first);
        DestroySlot(first);
        Fakes->Reset();
        // Counted anew from here: the description's call is behind us.
        Fakes->GetInfoLeavesNull("reader");
        Fakes->GetInfoLeavesNull("decoder");
        Fakes->GetInfoLeavesNull("output");
    }
}

TEST(WakeSignal, WakeBeforeParkIsKeptAndSeveralCountAsOne)
{
    TWatchdog watchdog;
    TWakeSignal signal;
    signal.Wake();
    signal.Wake();
    signal.Park(); // returns at once: the wakes were kept
    // Blocks on another thread, because the wakes above are used up. The Wake further down is also
    // needed to end it: the future waits for its thread when destroyed.
    auto second = std::async(std::launch::async, [&] { signal.Park(); });
    EXPECT_EQ(second.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout)
        << "two wakes before one park count as one";
    signal.Wake();
    EXPECT_EQ(second.wait_for(std::chrono::seconds(5)), std::future_status::ready);
}

TEST_F(SlotWorkerTest, DestroyServesTheBoxOfARunOnAClosedOutput)
{
    TPlaybackSlot *slot = CreateSlot(Ui);
    // An open that fails without a code leaves the output closed; a stale
    // code on the reader still raises a box after the next run.
    Fakes->Script(&slot->Output)->OpenResult = 0;
    // No code means no box, so the one counted at the end comes from the run.
    EXPECT_FALSE(OpenFile(slot, "/music/one.mp3"));
    slot->Reader.ErrorCode = 4;
    Ui.NotifyHook = nullptr;
    StartPlayback(slot); // PlayStream on the closed output returns at once
    // The run is over, but the worker may still have its report to make, and its box needs this
    // thread.
    ASSERT_TRUE(Fakes->WaitForCall("PlayStreamEnd", &slot->Output));
    DestroySlot(slot); // must serve the worker's box, then join
    EXPECT_EQ(Ui.BoxesSeen().size(), 1u);
}
