/*
 * Drives the main window as a user would, with clicks, keys, mouse drags and file dialogs, while
 * fake plug-ins stand behind the slots. A test scripts a fake before the step that should meet it,
 * acts on the window, and then compares what the window shows with the calls that the fakes
 * recorded. The record grows until TakeCalls() empties it, so tests do that just before the part
 * they want to count. Playing runs on worker threads, so a test waits for a recorded call before
 * it relies on a run. Time is mostly simulated: SetFakePosition() moves the stream, and the timer
 * handlers are called directly.
 */
#include "WindowFixture.h"

#include "support/Slider.h"

#include <QFile>
#include <QMimeData>

#include <cstdio>
#include <filesystem>

TEST_F(WindowTest, OpenPlayPauseTwiceStop)
{
    Start();
    SelectByUser(1);
    TPlaybackSlot *slot = Slot(1);
    // The literal is split before the e because a hex escape takes in every hex digit that
    // follows, and e is one.
    OpenSelected(QString::fromUtf8("/music/Gr\xc3\xbc\xc3\x9f" "e/song.mp3"));
    EXPECT_EQ(Form->ListBox->Text(1).toStdString(), "song.mp3");
    EXPECT_EQ(Form->ListBox->Text(0).toStdString(), "<empty>");
    EXPECT_EQ(slot->FilePath, "/music/Gr\xc3\xbc\xc3\x9f" "e/song.mp3") << "the file system's bytes";
    EXPECT_EQ(Form->ListBox->ItemIndex(), 1);
    EXPECT_EQ(Enabled(), "Open Play About");
    EXPECT_EQ(Form->TrackBar->Max(), 1000);
    // The fake stream is 1000 units long at 100 a second, hence ten seconds.
    EXPECT_EQ(Status(), "Fake stream, Time: 0:00:00 / 0:00:10") << "shown at once by the open";

    Form->Play->click();
    EXPECT_EQ(Enabled(), "Pause Stop About");
    ASSERT_TRUE(Fakes()->WaitForCall("PlayStream", &slot->Output));
    // At 100 units a second 699 is 6.99 seconds. The status line cuts this to 0:00:06 and does not
    // round up, while the bar shows the exact 699.
    SetFakePosition(slot, 699);
    Form->TrackBarAutoUpdateTimer();
    EXPECT_EQ(Status(), "Fake stream, Time: 0:00:06 / 0:00:10");
    EXPECT_EQ(Form->TrackBar->Position(), 699);
    EXPECT_EQ(Enabled(), "Pause Stop About");

    Fakes()->TakeCalls();
    Form->Pause->click();
    Form->Pause->click();
    // One button does both: the first click pauses, the second resumes, and the set of enabled
    // buttons stays the same throughout.
    EXPECT_EQ(CallsOf("PauseStream", &slot->Output).size(), 1u);
    EXPECT_EQ(CallsOf("ResumeStream", &slot->Output).size(), 1u);
    EXPECT_EQ(Enabled(), "Pause Stop About");

    {
        // Stop comes back only after the worker's run has ended, so this click can block; it runs
        // under the watchdog.
        TWatchdog watchdog;
        Form->Stop->click();
    }
    // The host repeats a stop until the run has ended, as often as load makes it.
    EXPECT_GE(CallsOf("StopStream", &slot->Output).size(), 1u);
    EXPECT_EQ(CallsOf("PlayStreamEnd", &slot->Output).size(), 1u) << "Stop returns after the run";
    EXPECT_EQ(Enabled(), "Open Play About");
    // A tick after the stop must agree with what the click has already shown, and not bring Pause
    // and Stop back.
    Form->TrackBarAutoUpdateTimer();
    EXPECT_EQ(Enabled(), "Open Play About");
    EXPECT_FALSE(Form->TrackBarWait->Enabled()) << "the window's own updates never seek";
    EXPECT_TRUE(SeeksOf(slot).empty());

    // Selecting an empty entry empties the status line and the bar at once.
    SelectByUser(3);
    EXPECT_EQ(Status(), "");
    EXPECT_EQ(Form->TrackBar->Max(), 0);
    EXPECT_EQ(Enabled(), "Open About");
    // A cancelled dialog changes nothing.
    Form->Open->click();
    EXPECT_EQ(Form->ListBox->Text(3).toStdString(), "<empty>");
}

// Several files chosen at once: the first into the selected slot, the
// others into the slots after it that neither play nor pause; the failures
// and what finds no slot are one box, and nothing starts.
TEST_F(WindowTest, SeveralFilesFromTheDialogFillTheFreeSlotsFromTheSelectedOne)
{
    Start();
    // Opening this file first also sets the folder in which the next dialog starts, which is
    // checked further down.
    OpenInto(2, "/elsewhere/playing.mp3");
    PlayEntry(2);
    SelectByUser(1);
    Fakes()->Script(&Slot(3)->Decoder)->OpenResult = 0;
    Fakes()->Script(&Slot(3)->Decoder)->OpenErrorCode = 3;
    Fakes()->Script(&Slot(3)->Decoder)->ErrorText = "Not an MPEG stream";
    Fakes()->TakeCalls();
    // From slot 1 on, a goes into slot 1, slot 2 plays and is passed over, b is refused in slot 3,
    // c goes into slot 4, and d finds nothing left.
    NextChoices.push_back({"/music/a.mp3", "/music/b.mp3", "/music/c.mp3", "/music/d.mp3"});
    Form->Open->click();

    EXPECT_EQ(Form->ListBox->Text(0).toStdString(), "<empty>");
    EXPECT_EQ(Form->ListBox->Text(1).toStdString(), "a.mp3");
    EXPECT_EQ(Form->ListBox->Text(2).toStdString(), "playing.mp3") << "a playing slot is spared";
    // The refused file has used up its turn at this slot; c is not tried here in its place.
    EXPECT_EQ(Form->ListBox->Text(3).toStdString(), "<empty>");
    EXPECT_EQ(Form->ListBox->Text(4).toStdString(), "c.mp3");
    EXPECT_EQ(States(), "empty stopped playing empty stopped");
    // The refusal and the leftover file share one box, so its title is the application's and not
    // that of a plug-in.
    EXPECT_EQ(Boxes, (std::vector<TRecordedBox>{{"Not an MPEG stream (/music/b.mp3)\nNo free slot for: /music/d.mp3",
                                                 ApplicationTitle, TMessageIcon::Error}}));
    EXPECT_TRUE(CallsOf("PlayStream").empty());
    EXPECT_EQ(Form->ListBox->ItemIndex(), 1);
    EXPECT_EQ(Enabled(), "Open Play About");
    EXPECT_EQ(Dialogs.back().Folder.toStdString(), "/elsewhere");
    OpenSelected("/music/e.mp3");
    EXPECT_EQ(Dialogs.back().Folder.toStdString(), "/music") << "the folder of the files chosen";
}

TEST_F(WindowTest, ANameThatIsNotUtf8StillReachesTheReader)
{
    // mkdtemp writes the final name into this array, so it cannot be a literal.
    char pattern[] = "/tmp/quintune-open-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    // The byte E9 followed by a dot is not valid UTF-8, so the name cannot be decoded without
    // loss.
    const std::string bytes = std::string(pattern) + "/caf\xe9.mp2";
    FILE *file = std::fopen(bytes.c_str(), "w");
    ASSERT_NE(file, nullptr);
    std::fclose(file);

    Start();
    // The name goes in as a QString, the form in which a Qt file dialog gives it, and the slot
    // must still end up with the exact bytes on disk.
    OpenInto(2, QFile::decodeName(QByteArray::fromStdString(bytes)));
    EXPECT_EQ(Slot(2)->FilePath, bytes);
    EXPECT_EQ(Form->ListBox->Text(2), QString::fromUtf8("caf\xef\xbf\xbd.mp2")) << "shown decoded";
    std::filesystem::remove_all(pattern);
}

TEST_F(WindowTest, StatusLineFromStreamTextAndRate)
{
    // The times are position and length divided by the rate, cut to whole seconds: 44100 * 65 /
    // 44100 is 65 seconds, shown as 0:01:05, and 450 / 100 gives 4. A rate of 0 must not be
    // divided by; both times then show as zero.
    const struct {
        const char *label;
        std::string text;
        uint32_t rate;
        int32_t length, position;
        std::string status; // empty: the stream text is cut for width
    } cases[] = {
        {"ordinary", "MPEG 1 Layer III", 44100, 44100 * 185, 44100 * 65, "MPEG 1 Layer III, Time: 0:01:05 / 0:03:05"},
        {"no stream text", "", 100, 900, 450, ", Time: 0:00:04 / 0:00:09"},
        {"rate 0", "Odd", 0, 900, 450, "Odd, Time: 0:00:00 / 0:00:00"},
        {"text of 300 characters", std::string(300, 'x'), 100, 100, 0, ""},
    };
    Start();
    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        // Text, rate and length are scripted before the open that is to show them. The position is
        // set after it and reaches the panel with the tick.
        Fakes()->Script(&Slot(0)->Decoder)->InfoText = c.text;
        Fakes()->Script(&Slot(0)->Output)->Rate = c.rate;
        Fakes()->Script(&Slot(0)->Output)->Length = c.length;
        OpenInto(0, "/music/a.mp3");
        SetFakePosition(Slot(0), c.position);
        Form->TrackBarAutoUpdateTimer();
        if (!c.status.empty()) {
            EXPECT_EQ(Status(), c.status);
            continue;
        }
        // Of the 300 characters 255 are kept, because the last byte of the buffer holds the
        // terminating zero.
        EXPECT_EQ(StreamText(Slot(0)), std::string(255, 'x')) << "the 256-byte buffer";
        const QString shown = Form->InfoPanel->text();
        EXPECT_TRUE(shown.startsWith("xxx"));
        EXPECT_TRUE(shown.endsWith(QString(QChar(0x2026)) + ", Time: 0:00:00 / 0:00:01")) << shown.toStdString();
        // The 255 characters are still too wide for the panel, so a second cut follows, this time
        // by pixels, and the time stays whole.
        EXPECT_LE(Form->InfoPanel->fontMetrics().horizontalAdvance(shown), Form->InfoPanel->contentsRect().width());
    }
}

TEST_F(WindowTest, SeekBarMaximumAndStepsFollowTheLength)
{
    // A page is a tenth of the length and a line a hundredth, in whole numbers: 900 gives 90 and
    // 9, while 99 gives 9 and 0. For -5 all three values stay as the length 500 had set them.
    const struct {
        int32_t before;  // the length opened first
        int32_t length;
        int maximum, page, line;
    } cases[] = {
        {100, 900, 900, 90, 9},
        {100, 99, 99, 9, 0},
        {500, -5, 500, 50, 5}, // a negative length leaves the maximum
        {0, 1000, 1000, 100, 10},
    };
    Start();
    for (const auto &c : cases) {
        SCOPED_TRACE(c.length);
        // The first open gives the bar a known maximum, so the second shows whether the new length
        // replaced it or left it alone.
        Fakes()->Script(&Slot(0)->Output)->Length = c.before;
        OpenInto(0, "/music/before.mp3");
        Fakes()->Script(&Slot(0)->Output)->Length = c.length;
        OpenInto(0, "/music/after.mp3");
        EXPECT_EQ(Form->TrackBar->Max(), c.maximum);
        EXPECT_EQ(Form->TrackBar->pageStep(), c.page);
        EXPECT_EQ(Form->TrackBar->singleStep(), c.line);
        // A new maximum can move the bar's position by itself, and that must not be taken for a
        // move by the user.
        EXPECT_FALSE(Form->TrackBarWait->Enabled());
    }
}

TEST_F(WindowTest, AFailedOpenKeepsTheEntryTextAndLeavesOnlyOpen)
{
    Start();
    OpenInto(0, "/music/good.mp3");
    EXPECT_EQ(Form->ListBox->Text(0).toStdString(), "good.mp3");

    // Scripted only after the good open, so the slot holds a file when the bad one is refused.
    Fakes()->Script(&Slot(0)->Decoder)->OpenResult = 0;
    Fakes()->Script(&Slot(0)->Decoder)->OpenErrorCode = 3;
    Fakes()->Script(&Slot(0)->Decoder)->ErrorText = "Not an MPEG stream";
    OpenSelected("/music/bad.mp3");

    EXPECT_EQ(Boxes, (std::vector<TRecordedBox>{{"Not an MPEG stream (/music/bad.mp3)", "Fake decoder", TMessageIcon::Error}}));
    EXPECT_EQ(Form->ListBox->Text(0).toStdString(), "good.mp3");
    // The file that was open is gone as well. The entry still names good.mp3, but only Open and
    // About are offered.
    EXPECT_FALSE(IsOpen(Slot(0)));
    // The tick must come to the same view of the closed slot, with no buttons for playing and no
    // time.
    Form->TrackBarAutoUpdateTimer();
    EXPECT_EQ(Enabled(), "Open About");
    EXPECT_EQ(Status(), "");
}

TEST_F(WindowTest, VolumeAndBalanceArePerSlotAndSentNegatedOnlyWhileOpen)
{
    Start();
    OpenInto(0, "/music/a.mp3");
    TPlaybackSlot *first = Slot(0);
    TPlaybackSlot *second = Slot(1);
    Fakes()->TakeCalls();

    // Collects the volume and balance pairs sent to one slot's output, in the order of the calls.
    const auto sent = [&](TPlaybackSlot *slot) {
        std::vector<std::pair<int32_t, int32_t>> pairs;
        for (const auto &call : CallsOf("SetVolume", &slot->Output))
            pairs.emplace_back(call.Arg1, call.Arg2);
        return pairs;
    };

    QTest::keyClick(Form->Volume, Qt::Key_PageDown);  // down, quieter
    QTest::keyClick(Form->Volume, Qt::Key_Up);        // towards 0
    QTest::keyClick(Form->Balance, Qt::Key_Right);
    // The volume bar counts attenuation, so it is sent with its sign turned: a page down gives
    // 1000 and sends -1000, a line back gives 900 and sends -900. The balance keeps its sign. Each
    // change sends both values, whichever bar has moved.
    EXPECT_EQ(sent(first), (std::vector<std::pair<int32_t, int32_t>>{{-1000, 0}, {-900, 0}, {-900, 1000}}));
    EXPECT_EQ(first->StoredVolume, 900);
    EXPECT_EQ(first->StoredBalance, 1000);

    // An empty slot stores the pair and sends nothing.
    SelectByUser(1);
    EXPECT_EQ(Form->Volume->Position(), 0);
    EXPECT_EQ(Form->Balance->Position(), 0);
    QTest::keyClick(Form->Balance, Qt::Key_PageUp);
    EXPECT_EQ(second->StoredBalance, -5000);
    EXPECT_EQ(second->StoredVolume, 0);
    EXPECT_TRUE(sent(second).empty());

    // The open sends the stored pair: what is heard is what the bars show.
    OpenSelected("/music/b.mp3");
    EXPECT_EQ(Form->Balance->Position(), -5000);
    // Exactly one pair, although nobody has touched a bar since the file was opened.
    EXPECT_EQ(sent(second), (std::vector<std::pair<int32_t, int32_t>>{{0, -5000}}));
    QTest::keyClick(Form->Volume, Qt::Key_Down);
    EXPECT_EQ(sent(second), (std::vector<std::pair<int32_t, int32_t>>{{0, -5000}, {-100, -5000}}));

    // Selecting shows each slot's own pair and sends nothing.
    Fakes()->TakeCalls();
    SelectByUser(0);
    EXPECT_EQ(Form->Volume->Position(), 900);
    EXPECT_EQ(Form->Balance->Position(), 1000);
    SelectByUser(1);
    EXPECT_EQ(Form->Volume->Position(), 100);
    EXPECT_TRUE(CallsOf("SetVolume").empty());
    EXPECT_EQ(first->StoredVolume, 900);
    EXPECT_EQ(second->StoredBalance, -5000);
}

TEST_F(WindowTest, ADragSeeksOnceWhenLetGo)
{
    Start();
    OpenInto(0, "/music/a.mp3");
    PlayEntry(0);
    TPlaybackSlot *slot = Slot(0);
    Fakes()->TakeCalls();

    // The press has to land on the thumb for the moves to drag it, so the point is taken from
    // where the bar draws its handle now.
    const QPoint start = SliderHandle(Form->TrackBar);
    QTest::mousePress(Form->TrackBar, Qt::LeftButton, {}, start);
    for (int step = 1; step <= 4; ++step)
        QTest::mouseMove(Form->TrackBar, start + QPoint(30 * step, 0));
    // While dragging the bar is the user's: no tick moves it, and the wait
    // after the last move seeks nothing while the thumb is held.
    EXPECT_FALSE(Form->TrackBarAutoUpdate->Enabled());
    EXPECT_TRUE(Form->TrackBarWait->Enabled());
    // Calls the handler as if the wait had run out with the button still down. The seek has to
    // hold back until the release.
    Form->TrackBarWaitTimer();
    EXPECT_TRUE(SeeksOf(slot).empty());
    QTest::mouseRelease(Form->TrackBar, Qt::LeftButton, {}, start + QPoint(120, 0));
    const int target = Form->TrackBar->Position();
    EXPECT_GT(target, 0);
    // The release seeks without waiting for the timer, and the single entry shows that the four
    // moves caused no seeks of their own.
    EXPECT_EQ(SeeksOf(slot), std::vector<int32_t>{target}) << "at once";
    EXPECT_FALSE(Form->TrackBarWait->Enabled());
    EXPECT_TRUE(Form->TrackBarAutoUpdate->Enabled());
    // Once per rest: the next ticks only follow the slot.
    int ticks = 0;
    const auto tick = Form->TrackBarAutoUpdate->OnTimer;
    // Wraps the real tick in a counter, so that the test can tell when the window has updated
    // itself twice since the release.
    Form->TrackBarAutoUpdate->OnTimer = [&] {
        ++ticks;
        tick();
    };
    const bool ticked = QTest::qWaitFor([&] { return ticks >= 2; }, 5000);
    // Put back before the assertion, which may leave the test: the wrapper refers to local
    // variables that would then be gone.
    Form->TrackBarAutoUpdate->OnTimer = tick;
    ASSERT_TRUE(ticked);
    EXPECT_EQ(SeeksOf(slot), std::vector<int32_t>{target});
}

TEST_F(WindowTest, AClickSeeksWhereItLandsAtOnce)
{
    Start();
    OpenInto(0, "/music/a.mp3"); // length 1000
    TPlaybackSlot *slot = Slot(0);
    SetFakePosition(slot, 300);
    Form->TrackBarAutoUpdateTimer();
    ASSERT_EQ(Form->TrackBar->Position(), 300);
    TTrackBar *bar = Form->TrackBar;
    // The point is a function because the thumb moves from case to case; it is worked out just
    // before the press. Three quarters of 1000 is 750, and the range leaves room for the width of
    // the thumb.
    const struct {
        const char *label;
        std::function<QPoint()> where;
        int32_t low, high;
    } cases[] = {
        {"on the thumb: where it is", [&] { return SliderHandle(bar); }, 300, 300},
        {"three quarters along", [&] { return QPoint(bar->width() * 3 / 4, bar->height() / 2); }, 700, 800},
        {"near the start", [&] { return QPoint(2, bar->height() / 2); }, 0, 20},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        Fakes()->TakeCalls();
        const QPoint at = c.where();
        QTest::mousePress(bar, Qt::LeftButton, {}, at);
        QTest::mouseRelease(bar, Qt::LeftButton, {}, at);
        const std::vector<int32_t> seeks = SeeksOf(slot);
        // Press and release together make one seek, even on the thumb, where the position does not
        // change.
        ASSERT_EQ(seeks.size(), 1u);
        EXPECT_GE(seeks[0], c.low);
        EXPECT_LE(seeks[0], c.high);
        EXPECT_EQ(bar->Position(), seeks[0]);
        EXPECT_TRUE(Fakes()->WaitForCall("PlayStream", &slot->Output)) << "plays from there";
        // The fake's position is set to where the seek went, so slot and bar agree when the next
        // case begins.
        SetFakePosition(slot, seeks[0]);
    }
}

TEST_F(WindowTest, KeysCountAsMovesAndSeekAfterTheWait)
{
    Start();
    OpenInto(0, "/music/a.mp3"); // length 1000: line 10, page 100
    TPlaybackSlot *slot = Slot(0);
    SetFakePosition(slot, 300);
    Form->TrackBarAutoUpdateTimer();
    ASSERT_EQ(Form->TrackBar->Position(), 300);

    // Each case starts where the one before has ended: 300, 310, 290, 390, 290 and then 0.
    // Reordering them changes the targets.
    const struct {
        const char *label;
        std::function<void()> act;
        int32_t target;
    } cases[] = {
        {"Right", [&] { QTest::keyClick(Form->TrackBar, Qt::Key_Right); }, 310},
        {"Left twice", [&] { QTest::keyClick(Form->TrackBar, Qt::Key_Left); QTest::keyClick(Form->TrackBar, Qt::Key_Left); }, 290},
        {"Page Down", [&] { QTest::keyClick(Form->TrackBar, Qt::Key_PageDown); }, 390},
        {"Page Up", [&] { QTest::keyClick(Form->TrackBar, Qt::Key_PageUp); }, 290},
        {"Home", [&] { QTest::keyClick(Form->TrackBar, Qt::Key_Home); }, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        Fakes()->TakeCalls();
        c.act();
        // A key only moves the bar and starts the wait. The ticks stop meanwhile, since they would
        // pull the bar back to the slot's old position before the seek.
        EXPECT_TRUE(Form->TrackBarWait->Enabled());
        EXPECT_FALSE(Form->TrackBarAutoUpdate->Enabled());
        EXPECT_TRUE(SeeksOf(slot).empty());
        {
            TWatchdog watchdog;
            // Ends the wait by hand, so the test does not depend on how long the timer takes.
            Form->TrackBarWaitTimer();
        }
        EXPECT_EQ(SeeksOf(slot), std::vector<int32_t>{c.target});
        EXPECT_TRUE(Fakes()->WaitForCall("PlayStream", &slot->Output)) << "plays from there";
        EXPECT_FALSE(Form->TrackBarWait->Enabled());
        EXPECT_TRUE(Form->TrackBarAutoUpdate->Enabled());
        // Without this the slot would still report the old position, and a tick could move the bar
        // away from the start of the next case.
        SetFakePosition(slot, c.target);
    }
    EXPECT_TRUE(IsPlaying(slot)) << "a stopped slot starts playing";
}

TEST_F(WindowTest, TheWindowsOwnBarChangesNeverSeek)
{
    Start();
    Fakes()->Script(&Slot(0)->Output)->Length = 900;
    OpenInto(0, "/music/a.mp3");
    Fakes()->Script(&Slot(1)->Output)->Length = 5000;
    OpenInto(1, "/music/b.mp3");
    PlayEntry(1);
    Fakes()->TakeCalls();
    // Each position lies within the length of 5000, so the bar must follow it exactly.
    for (int position : {100, 2500, 4000}) {
        SetFakePosition(Slot(1), position);
        Form->TrackBarAutoUpdateTimer();
        EXPECT_EQ(Form->TrackBar->Position(), position);
    }
    // The bar stands at 4000 when slot 0 with its length of 900 is selected. Qt then clamps the
    // value and reports a change that no user has made.
    SelectByUser(0); // maximum 900 clamps the bar
    SelectByUser(1);
    SelectByUser(2); // maximum 0
    EXPECT_FALSE(Form->TrackBarWait->Enabled());
    EXPECT_TRUE(Form->TrackBarAutoUpdate->Enabled());
    EXPECT_TRUE(CallsOf("SetPosition").empty());

    // Should a change reach an empty slot, the wait sets the bar back to 0.
    Form->TrackBarChange();
    EXPECT_TRUE(Form->TrackBarWait->Enabled());
    Form->TrackBarWaitTimer();
    EXPECT_EQ(Form->TrackBar->Position(), 0);
    EXPECT_TRUE(CallsOf("SetPosition").empty());
}

TEST_F(WindowTest, APendingSeekGoesToTheSlotSelectedMeanwhile)
{
    Start();
    OpenInto(0, "/music/a.mp3");
    PlayEntry(0);
    OpenInto(1, "/music/b.mp3");
    // Gives the stopped slot a position that differs from anything the key below could produce, so
    // the seek shows whose value was used.
    SetFakePosition(Slot(1), 250); // stopped, with a file open
    SelectByUser(0);
    Fakes()->TakeCalls();

    QTest::keyClick(Form->TrackBar, Qt::Key_PageDown);
    ASSERT_TRUE(Form->TrackBarWait->Enabled());
    // The wait stays pending across the selection. When it ends, it takes the slot selected then
    // and the bar as it stands then, not those from when the key was pressed.
    SelectByUser(1);
    EXPECT_EQ(Form->TrackBar->Position(), 250);
    {
        TWatchdog watchdog;
        Form->TrackBarWaitTimer();
    }
    EXPECT_TRUE(SeeksOf(Slot(0)).empty());
    EXPECT_EQ(SeeksOf(Slot(1)), std::vector<int32_t>{250});
    EXPECT_TRUE(Fakes()->WaitForCall("PlayStream", &Slot(1)->Output));
    EXPECT_TRUE(IsPlaying(Slot(1)));
    // Slot 0 was only deselected; it plays on without a seek.
    EXPECT_TRUE(IsPlaying(Slot(0)));
}

TEST_F(WindowTest, AWorkersBoxWhileTheWindowWaitsInStop)
{
    Start();
    OpenInto(0, "/music/a.mp3");
    PlayEntry(0);
    OpenInto(1, "/music/b.mp3");
    SelectByUser(0);
    TPlaybackSlot *slot = Slot(0);
    // Set while the run is already going, so the failure comes when the run ends, which is while
    // the window waits in Stop.
    Fakes()->Script(&slot->Output)->PlayErrorCode = 9;
    Fakes()->Script(&slot->Output)->ErrorText = "Device lost";
    // A seek left pending from before the stop.
    QTest::keyClick(Form->TrackBar, Qt::Key_Right);
    ASSERT_TRUE(Form->TrackBarWait->Enabled());
    Fakes()->TakeCalls();

    int pendingSeekTicks = 0;
    const auto pendingSeek = Form->TrackBarWait->OnTimer;
    // Counts the real ticks of the pending seek and still runs its handler, so its refusal to act
    // during the box is tested too.
    Form->TrackBarWait->OnTimer = [&] {
        ++pendingSeekTicks;
        pendingSeek();
    };
    bool busyInBox = false;
    std::vector<std::string> operationsInBox;
    // Runs on the window's thread in place of a modal box, while the Stop click has not yet
    // returned.
    OnBox = [&](const TSlotUi::TBox &) {
        busyInBox = Form->SlotUi().Busy();
        // What a modal box's own event loop may run meanwhile: none of it
        // starts a slot operation, and the pending seek stays pending.
        // Volume changes and status reads never wait, and go on.
        const size_t before = Fakes()->PeekCalls().size();
        const int waitTicks = pendingSeekTicks;
        // Two further ticks show that timers really fire inside the box, so the pending seek had
        // its chance to start.
        EXPECT_TRUE(QTest::qWaitFor([&] { return pendingSeekTicks >= waitTicks + 2; }, 5000))
            << "the pending seek's timer did not fire while the box was open";
        // The handlers are called directly, which gets past buttons that may be disabled, so the
        // refusal must lie in the handlers themselves.
        Form->TrackBarWaitTimer();
        Form->PlayClick();
        Form->StopClick();
        Form->PauseClick();
        QTest::keyClick(Form->Volume, Qt::Key_Down);
        const auto calls = Fakes()->PeekCalls();
        for (size_t i = before; i < calls.size(); ++i)
            if (calls[i].Entry != "SetVolume" && calls[i].Entry.rfind("Get", 0) != 0)
                operationsInBox.push_back(calls[i].Entry);
        EXPECT_TRUE(Form->TrackBarWait->Enabled());
        EXPECT_FALSE(Form->TrackBarAutoUpdate->Enabled()) << "paused while the seek is pending";
    };
    {
        TWatchdog watchdog;
        Form->Stop->click();
    }
    // The counter is a local variable, so the original handler goes back before the test can end.
    Form->TrackBarWait->OnTimer = pendingSeek;
    EXPECT_EQ(Boxes, (std::vector<TRecordedBox>{{"Device lost", "Fake output", TMessageIcon::Error}}));
    ASSERT_EQ(BoxThreads.size(), 1u);
    EXPECT_EQ(BoxThreads[0], std::this_thread::get_id()) << "shown on the window's thread";
    EXPECT_TRUE(busyInBox);
    // The text after the check is evaluated only when it fails, so front() is never called on an
    // empty list.
    EXPECT_TRUE(operationsInBox.empty()) << "a slot operation started while the box was open: "
                                         << operationsInBox.front();
    // One line down from 0 is stored as 100, even though the key came during the box.
    EXPECT_EQ(slot->StoredVolume, 100) << "the volume key was taken";
    EXPECT_EQ(Enabled(), "Open Play About");
    EXPECT_FALSE(Form->SlotUi().Busy());

    // The seek was kept and runs now.
    Fakes()->Script(&slot->Output)->PlayErrorCode = 0;
    OnBox = nullptr;
    {
        TWatchdog watchdog;
        Form->TrackBarWaitTimer();
    }
    // The key was pressed at position 0, and a line is a hundredth of the length 1000, so the kept
    // target is 10.
    EXPECT_EQ(SeeksOf(slot), std::vector<int32_t>{10});
    EXPECT_FALSE(Form->TrackBarWait->Enabled());
}

// An output whose PlayStream does not return after a stop: the Stop click
// returns once the slot is given up, the slot offers nothing from then on,
// the other slots go on, and closing ends the program without unloading.
TEST_F(WindowTest, AnOutputThatDoesNotStopClosesItsSlotAndTheWindowGoesOn)
{
    Start();
    Form->OpenFiles(0, {"/music/one.mp3", "/music/two.mp3"});
    TPlaybackSlot *stuck = Slot(0);
    const TPluginRecord *stuckOutput = &stuck->Output;
    // The fault is in place before the slot plays, because it concerns the PlayStream call itself.
    Fakes()->Script(stuckOutput)->Fault = "hang-play";
    // Slot 0 is started last and so stays selected for the Stop below, while slot 1 plays beside
    // it.
    PlayEntry(1);
    PlayEntry(0);
    EXPECT_EQ(Enabled(), "Pause Stop About");

    Form->Stop->click();
    EXPECT_EQ(Boxes, (std::vector<TRecordedBox>{{"Fake output does not stop playing; the slot is closed",
                                                 "Fake output", TMessageIcon::Error}}));
    // Not even Open is offered, unlike after a failed open: the slot cannot take another file.
    EXPECT_EQ(Enabled(), "About");
    EXPECT_EQ(States(), "unusable playing empty empty empty");
    EXPECT_EQ(Form->ListBox->item(0)->foreground().color(), Form->ListBox->palette().color(QPalette::Disabled, QPalette::Text))
        << "the entry is greyed";
    EXPECT_EQ(Form->ListBox->Text(0).toStdString(), "one.mp3") << "it still names its file";
    Fakes()->TakeCalls();
    Form->TrackBarAutoUpdateTimer();
    EXPECT_EQ(Enabled(), "About");
    EXPECT_EQ(Status(), "");
    // The tick passes over the output that was given up and does not ask it for a position while
    // its PlayStream still hangs.
    EXPECT_TRUE(CallsOf("GetPosition", stuckOutput).empty());

    // The other slot plays on and obeys.
    SelectByUser(1);
    EXPECT_EQ(Enabled(), "Pause Stop About");
    Form->Stop->click();
    EXPECT_EQ(Enabled(), "Open Play About");
    EXPECT_EQ(States(), "unusable stopped empty empty empty");
    SelectByUser(0);
    EXPECT_EQ(Enabled(), "About");
    EXPECT_EQ(Form->TrackBar->Max(), 0);
    // Nothing dropped onto it is taken.
    QMimeData dropped;
    dropped.setData("text/uri-list", "file:///music/five.mp3\r\n");
    QListWidget *list = Form->ListBox;
    QDropEvent drop(list->visualItemRect(list->item(0)).center(), Qt::CopyAction, &dropped, Qt::LeftButton, {});
    QApplication::sendEvent(list->viewport(), &drop);
    EXPECT_FALSE(drop.isAccepted());
    // Files from outside pass it by.
    Form->OpenFiles(0, {"/music/three.mp3", "/music/four.mp3"});
    // Slot 0 keeps its text and the files move on by one: three into slot 1, four into slot 2.
    EXPECT_EQ(Form->ListBox->Text(0).toStdString(), "one.mp3");
    EXPECT_EQ(Form->ListBox->Text(1).toStdString(), "three.mp3");
    EXPECT_EQ(Form->ListBox->Text(2).toStdString(), "four.mp3");
    // Still only the box from the stop, so passing over the slot is not reported as a failure.
    EXPECT_EQ(Boxes.size(), 1u);

    Fakes()->TakeCalls();
    CloseAndRelease(stuck);
    EXPECT_EQ(ProcessEnds, 1);
    std::vector<std::string> closing;
    // Keeps the unloads and closes of every plug-in, but all calls of the stuck output, so that a
    // call made to it during closing would show up in the list.
    for (const auto &call : Fakes()->PeekCalls())
        if (call.Entry == "Unload" || call.Entry == "CloseStream" || call.Record == stuckOutput)
            closing.push_back(call.Role + "." + call.Entry);
    // The others' streams were closed; the program would have ended then,
    // before any library went (the unloads are the test's own cleanup).
    EXPECT_EQ(closing, (std::vector<std::string>{"output.CloseStream", "output.CloseStream", "output.PlayStreamEnd",
                                                 "output.Unload", "decoder.Unload", "reader.Unload"}));
}
