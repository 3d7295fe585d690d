/*
 * Runs the main window against fake plug-ins that log their calls, and checks what it shows, what
 * it asks of its host and the order in which it takes things down. The fixture is itself the host
 * handed to TMainForm: boxes, dialogs and requests to end land in its members, and a test steers
 * the window beforehand through Folders, ThreadsLeft, NextFiles, OnBox or OnChoose. Tests about
 * unloading empty the call log just before they destroy Form and read it just afterwards, so Form
 * must be reset inside the test rather than left to the fixture.
 */
#include "WindowFixture.h"

#include "plugin/Plugins.h"
#include "support/Slider.h"
#include "support/TempFolder.h"

#include <QFontInfo>

#include <algorithm>

namespace {

// Keeps the log's order and its repeats, so comparing the result with a list checks the sequence
// and the number of calls at once.
std::vector<std::string> RolesOf(const std::vector<TFakeCall> &calls, const std::string &entry)
{
    std::vector<std::string> roles;
    for (const auto &call : calls)
        if (call.Entry == entry)
            roles.push_back(call.Role);
    return roles;
}

} // namespace

TEST_F(WindowTest, NormalStartListsFiveEmptySlotsWithTheFirstSelected)
{
    Start();
    // An ASSERT, so that a short list ends the test before the loop asks for entries that are not
    // there.
    ASSERT_EQ(Form->ListBox->Count(), SlotCount);
    for (int i = 0; i < SlotCount; ++i) {
        EXPECT_EQ(Form->ListBox->Text(i).toStdString(), "<empty>");
        EXPECT_NE(Slot(i), nullptr);
    }
    EXPECT_EQ(Form->ListBox->ItemIndex(), 0);
    EXPECT_TRUE(Boxes.empty());
    EXPECT_EQ(Terminations, 0);
    EXPECT_EQ(MainForm, Form.get());

    EXPECT_TRUE(Form->TrackBarAutoUpdate->Enabled());
    EXPECT_EQ(Form->TrackBarAutoUpdate->Interval(), 300);
    EXPECT_FALSE(Form->TrackBarWait->Enabled());
    EXPECT_EQ(Form->TrackBarWait->Interval(), 200);

    EXPECT_EQ(Enabled(), "Open About");
    // The first real tick keeps it so, and shows the empty slot.
    Form->InfoPanel->setText("stale");
    // The panel is empty from the start, so only the text planted above lets this wait tell that a
    // tick has run. qWaitFor runs the event loop meanwhile, without which the 300 ms timer could
    // not fire.
    EXPECT_TRUE(QTest::qWaitFor([&] { return Status().empty(); }, 5000));
    EXPECT_EQ(Enabled(), "Open About");
    EXPECT_EQ(Form->TrackBar->Max(), 0);
}

TEST_F(WindowTest, LayoutIsFixedAndControlByControl)
{
    Start();
    // Equal minimum and maximum sizes are what keep the user from resizing the window.
    EXPECT_EQ(Form->size(), QSize(651, 79));
    EXPECT_EQ(Form->minimumSize(), QSize(651, 79));
    EXPECT_EQ(Form->maximumSize(), QSize(651, 79));
    EXPECT_EQ(Form->windowTitle().toStdString(), "Quintune by Harrow (Example 2 - using Tonepath plugins)");
    const Qt::WindowFlags flags = Form->windowFlags();
    EXPECT_TRUE(flags & Qt::WindowCloseButtonHint);
    EXPECT_FALSE(flags & Qt::WindowMinimizeButtonHint);
    EXPECT_FALSE(flags & Qt::WindowMaximizeButtonHint);
    // QFontInfo gives the font really used after matching, where the QFont would only give back
    // what was requested.
    EXPECT_EQ(QFontInfo(Form->font()).pixelSize(), 11);

    // Places are relative to the parent and leave no gap at the edges: 207 + 396 + 48 = 651 across
    // the window, 54 + 25 = 79 down Panel1 and 17 + 62 = 79 down VolumePanel. A change to one
    // rectangle usually needs its neighbour changed too.
    const struct {
        QWidget *control;
        QWidget *parent;
        QRect place;
    } places[] = {
        {Form->ListBox, Form.get(), {0, 0, 207, 79}},
        {Form->Panel1, Form.get(), {207, 0, 396, 79}},
        {Form->Open, Form->Panel1, {0, 4, 75, 25}},
        {Form->Play, Form->Panel1, {80, 4, 75, 25}},
        {Form->Pause, Form->Panel1, {160, 4, 75, 25}},
        {Form->Stop, Form->Panel1, {240, 4, 75, 25}},
        {Form->About, Form->Panel1, {320, 4, 75, 25}},
        {Form->InfoPanel, Form->Panel1, {0, 33, 396, 21}},
        {Form->TrackBar, Form->Panel1, {0, 54, 396, 25}},
        {Form->VolumePanel, Form.get(), {603, 0, 48, 79}},
        {Form->Balance, Form->VolumePanel, {0, 0, 48, 17}},
        {Form->Volume, Form->VolumePanel, {0, 17, 48, 62}},
    };
    for (const auto &p : places) {
        SCOPED_TRACE(p.control->metaObject()->className());
        EXPECT_EQ(p.control->parentWidget(), p.parent);
        EXPECT_EQ(p.control->geometry(), p.place);
    }

    // The ampersand marks the Alt key of each button, and the letters must differ: Pause takes U
    // because Play already has P.
    const struct {
        QPushButton *button;
        const char *caption;
    } captions[] = {{Form->Open, "&Open"}, {Form->Play, "&Play"}, {Form->Pause, "Pa&use"},
                    {Form->Stop, "&Stop"}, {Form->About, "&About"}};
    for (const auto &c : captions) {
        EXPECT_EQ(c.button->text().toStdString(), c.caption);
        EXPECT_FALSE(c.button->icon().isNull()) << c.caption;
    }
    EXPECT_TRUE(Form->Open->isDefault());
    EXPECT_TRUE(Form->Open->hasFocus());

    EXPECT_EQ(Form->InfoPanel->frameShape(), QFrame::Panel);
    EXPECT_EQ(Form->InfoPanel->frameShadow(), QFrame::Sunken);
    EXPECT_EQ(Form->InfoPanel->alignment(), Qt::AlignCenter);
    EXPECT_TRUE(Form->InfoPanel->text().isEmpty());

    const struct {
        TTrackBar *bar;
        Qt::Orientation orientation;
        int minimum, maximum, line, page, ticks;
        QSlider::TickPosition marks;
        const char *hint;
    } bars[] = {
        {Form->TrackBar, Qt::Horizontal, 0, 0, 1, 10, 1, QSlider::NoTicks, ""},
        {Form->Balance, Qt::Horizontal, -10000, 10000, 1000, 5000, 5000, QSlider::TicksBelow, "Balance"},
        {Form->Volume, Qt::Vertical, 0, 5000, 100, 1000, 1000, QSlider::TicksBothSides, "Volume"},
    };
    for (const auto &b : bars) {
        SCOPED_TRACE(b.hint);
        EXPECT_EQ(b.bar->orientation(), b.orientation);
        EXPECT_EQ(b.bar->Min(), b.minimum);
        EXPECT_EQ(b.bar->Max(), b.maximum);
        EXPECT_EQ(b.bar->Position(), 0);
        EXPECT_EQ(b.bar->tickInterval(), b.ticks);
        EXPECT_EQ(b.bar->tickPosition(), b.marks);
        EXPECT_EQ(b.bar->toolTip().toStdString(), b.hint);
        // The step and page values in TrackBar's row of the table are not compared; the other
        // columns are.
        if (b.bar != Form->TrackBar) {
            EXPECT_EQ(b.bar->singleStep(), b.line);
            EXPECT_EQ(b.bar->pageStep(), b.page);
        }
    }
    // A vertical QSlider has its minimum at the bottom unless its appearance is inverted.
    EXPECT_TRUE(Form->Volume->invertedAppearance()) << "0 at the top";
    // The bar is passed along so that the style answers for this slider and not for sliders in
    // general.
    EXPECT_EQ(Form->Balance->style()->pixelMetric(QStyle::PM_SliderLength, nullptr, Form->Balance), 10)
        << "the Balance thumb's length";
    // The two ends of the range put the thumb at its outermost places, so positions between them
    // need no check of their own.
    for (int position : {0, 5000}) {
        // Volume's 4-pixel border: channel and thumb stay inside it.
        QStyleOptionSlider option = SliderOption(Form->Volume);
        // Only the style option is changed; the slider itself stays at 0 and no change handler
        // runs.
        option.sliderPosition = option.sliderValue = position;
        // The bar is 48 by 62, so the rectangle left inside the border is 40 by 54.
        const QRect inner = Form->Volume->rect().adjusted(4, 4, -4, -4);
        for (QStyle::SubControl part : {QStyle::SC_SliderGroove, QStyle::SC_SliderHandle}) {
            const QRect rect = Form->Volume->style()->subControlRect(QStyle::CC_Slider, &option, part, Form->Volume);
            EXPECT_TRUE(inner.contains(rect)) << position << " " << part;
        }
    }

    // The tab order: Panel1's controls, the list, the volume area.
    std::vector<QWidget *> chain;
    QWidget *at = Form->Open;
    // The focus chain is a ring through all the window's widgets, panels included, so those that
    // take no Tab are stepped over. Only the focus policy is looked at, so buttons disabled at
    // start still count. Pause comes sixth, after TrackBar, and not third as its place in the row
    // suggests.
    for (int i = 0; i < 9; ++i, at = at->nextInFocusChain()) {
        while (!(at->focusPolicy() & Qt::TabFocus))
            at = at->nextInFocusChain();
        chain.push_back(at);
    }
    const std::vector<QWidget *> expected = {Form->Open, Form->Play, Form->Stop, Form->About, Form->TrackBar,
                                             Form->Pause, Form->ListBox, Form->Volume, Form->Balance};
    EXPECT_EQ(chain, expected);
}

TEST_F(WindowTest, EachOpenStartsInTheFolderOfTheFileLastChosen)
{
    Start();
    OpenSelected("/music/albums/one.mp3");
    NextFiles.push_back("/elsewhere/two.mp3");
    Form->Open->click();
    Form->Open->click(); // cancelled: the folder stays
    ASSERT_EQ(Dialogs.size(), 3u);
    // A dialog's folder is recorded as it opens, so each entry reflects the choice made in the one
    // before: entry 1 follows one.mp3 from dialog 0, entry 2 follows two.mp3 from dialog 1.
    EXPECT_EQ(Dialogs[1].Folder.toStdString(), "/music/albums");
    EXPECT_EQ(Dialogs[2].Folder.toStdString(), "/elsewhere");
}

TEST_F(WindowTest, EnterRunsOpenUnlessAnotherButtonHasTheFocus)
{
    Start();
    Form->ListBox->setFocus();
    QTest::keyClick(Form->ListBox, Qt::Key_Return);
    ASSERT_EQ(Dialogs.size(), 1u) << "Enter on the list opens the dialog";
    EXPECT_EQ(Dialogs[0].Filter.toStdString(), "mp2, mp3 (*.mp2 *.mp3);;*.* (*)");
    EXPECT_EQ(Dialogs[0].DefaultSuffix.toStdString(), "mp3");
    EXPECT_EQ(Dialogs[0].Folder.toStdString(), "") << "the first opens in the working folder";

    QTest::keyClick(Form->About, Qt::Key_Return);
    EXPECT_EQ(Dialogs.size(), 1u);
    ASSERT_EQ(Boxes.size(), 1u) << "Enter on About runs About";
    EXPECT_EQ(Boxes[0], (TRecordedBox{"Reader: Fake reader\nDecoder: Fake decoder\nPlayer: Fake output",
                                   "Plugins by plugins@quintune.invalid", TMessageIcon::Information}));

    Form->activateWindow();
    // Qt matches a button's accelerator only in the active window, so Alt+O must not be sent
    // before the activation has arrived.
    ASSERT_TRUE(QTest::qWaitForWindowActive(Form.get()));
    QTest::keyClick(Form->windowHandle(), Qt::Key_O, Qt::AltModifier);
    // A mnemonic clicks the button as an animated click, a moment later.
    EXPECT_TRUE(QTest::qWaitFor([&] { return Dialogs.size() == 2; }, 5000)) << "the accelerator";
}

TEST_F(WindowTest, AMissingLibraryGivesOneBoxAndTheRequestToEnd)
{
    TTempFolder folder;
    folder.Add(FAKE_DIR, "Feeder.tpx");
    folder.Add(FAKE_DIR, "Unpacker.tpx");
    Folders = {folder.Str()};

    Start();
    EXPECT_EQ(Boxes, (std::vector<TRecordedBox>{{"Can't load Speaker.tpx", "Error", TMessageIcon::Error}}));
    EXPECT_EQ(Terminations, 1);
    EXPECT_EQ(Form->ListBox->Count(), 0);

    // The handlers find no selection and touch nothing.
    Form->TrackBarAutoUpdateTimer();
    Form->Open->click();
    EXPECT_TRUE(Dialogs.empty());

    Fakes()->TakeCalls();
    Form.reset();
    // The two libraries loaded before the failure are held until the window is destroyed, then let
    // go in the reverse of their loading order.
    EXPECT_EQ(RolesOf(Fakes()->PeekCalls(), "Unload"), (std::vector<std::string>{"decoder", "reader"}));
}

// The program's own start: the window is shown first and loads when told.
// Until then nothing of a plug-in has run; a failure's box then comes over
// the window shown, and a second Create does nothing.
TEST_F(WindowTest, AWindowMadeToWaitIsShownFirstAndLoadsAtCreate)
{
    const struct {
        const char *Label;
        std::vector<std::string> Files;
        int Entries;
        std::vector<TRecordedBox> Boxes;
    } cases[] = {
        {"all three", {"Feeder.tpx", "Unpacker.tpx", "Speaker.tpx"}, SlotCount, {}},
        {"output missing", {"Feeder.tpx", "Unpacker.tpx"}, 0, {{"Can't load Speaker.tpx", "Error", TMessageIcon::Error}}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.Label);
        TTempFolder folder;
        for (const std::string &file : c.Files)
            folder.Add(FAKE_DIR, file);
        Folders = {folder.Str()};
        // Both cases run in one fixture, so what the previous round recorded has to go first; a
        // GetInfo left in the log would fail the check made before Create.
        Boxes.clear();
        Terminations = 0;
        Fakes()->Reset();

        Form = std::make_unique<TMainForm>(*this, nullptr, TMainForm::TCreation::Later);
        Form->show();
        // Waiting for the exposure also runs the event loop, so a load queued by the constructor
        // would have its chance to show in the two checks below.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(Form.get()));
        EXPECT_EQ(Form->ListBox->Count(), 0);
        EXPECT_TRUE(CallsOf("GetInfo").empty()) << "a plug-in ran before Create";

        bool shownAtBox = false;
        // Visibility is sampled at the moment the box appears, since looking after Create could
        // not tell which came first.
        OnBox = [&](const TSlotUi::TBox &) { shownAtBox = Form->isVisible(); };
        Form->Create();
        // The hook refers to a local of this round and must not outlive it.
        OnBox = nullptr;
        EXPECT_EQ(Boxes, c.Boxes);
        // Without a box the hook never runs and the flag stays false, so one comparison serves
        // both cases.
        EXPECT_EQ(shownAtBox, !c.Boxes.empty());
        EXPECT_EQ(Terminations, c.Boxes.empty() ? 0 : 1);
        ASSERT_EQ(Form->ListBox->Count(), c.Entries);
        EXPECT_EQ(Form->ListBox->ItemIndex(), c.Entries ? 0 : -1);

        const size_t infos = CallsOf("GetInfo").size();
        Form->Create();
        EXPECT_EQ(CallsOf("GetInfo").size(), infos) << "a second Create loaded again";
        EXPECT_EQ(Form->ListBox->Count(), c.Entries);
        EXPECT_EQ(Boxes.size(), c.Boxes.size());
        // Destroyed here, while this round's folder is still in scope and before the next round
        // resets the fakes.
        Form.reset();
    }
}

// A GetInfo that fills the description but leaves the third slot's output
// record without PlayStream: the library counts as failing to load there.
TEST_F(WindowTest, AnIncompleteSlotRecordGivesTheLoadBoxAndTheRequestToEnd)
{
    Fakes()->SetGetInfoFault({"output", "PlayStream", 4});
    Start();
    EXPECT_EQ(Boxes, (std::vector<TRecordedBox>{{"Can't load Speaker.tpx", "Error", TMessageIcon::Error}}));
    EXPECT_EQ(Terminations, 1);
    EXPECT_EQ(Form->ListBox->Count(), 2) << "creation stops at the slot that failed";
    Fakes()->TakeCalls();
    Form.reset();
    // All three libraries were already loaded when the slot failed, so the output is unloaded as
    // well, unlike when Speaker.tpx is missing.
    EXPECT_EQ(RolesOf(Fakes()->PeekCalls(), "Unload"), (std::vector<std::string>{"output", "decoder", "reader"}));
}

TEST_F(WindowTest, AFailingThirdWorkerLeavesTwoEntriesAndNoSelection)
{
    // Two workers can be made and the third fails. Unlike a failed load, this leaves the program
    // running with the slots made so far.
    ThreadsLeft = 2;
    Start();
    EXPECT_EQ(Boxes, (std::vector<TRecordedBox>{{"Can't create thread.", "Quintune by Harrow (Example2)",
                                               TMessageIcon::Error}}));
    EXPECT_EQ(Terminations, 0);
    ASSERT_EQ(Form->ListBox->Count(), 2);
    EXPECT_EQ(Form->ListBox->ItemIndex(), -1);

    // The two slots work once the user picks one.
    ThreadsLeft = -1;
    SelectByUser(1);
    OpenSelected("/music/two.mp3");
    EXPECT_EQ(Form->ListBox->Text(1).toStdString(), "two.mp3");
    EXPECT_EQ(Enabled(), "Open Play About");
}

TEST_F(WindowTest, ClosingStopsEachPlayingSlotLastEntryFirstThenUnloads)
{
    Start();
    // Slots 1 and 3 stay idle in between, so the close has to pick out the playing ones.
    for (int index : {0, 2, 4}) {
        OpenInto(index, QString("/music/%1.mp3").arg(index));
        PlayEntry(index);
    }
    // The addresses are taken while the slots exist. After the window is gone they serve only to
    // be compared with the logged ones and must not be dereferenced.
    const TPluginRecord *outputs[] = {&Slot(0)->Output, &Slot(2)->Output, &Slot(4)->Output};
    Fakes()->TakeCalls();

    Form->close();
    {
        // Destroying the window waits for the three runs to end, so the watchdog spans just that.
        TWatchdog watchdog;
        Form.reset();
    }

    // Every playing slot is stopped, from the last entry to the first,
    // before any run is waited for (the first close comes after the last
    // stop), so that their fades run at once; each run ends before its
    // stream is closed, last entry first; the libraries go afterwards.
    std::vector<std::string> events;
    for (const auto &call : Fakes()->PeekCalls()) {
        // The index maps back to the entry by doubling: outputs 0, 1 and 2 are slots 0, 2 and 4.
        for (int i = 0; i < 3; ++i)
            if (call.Record == outputs[i]
                && (call.Entry == "StopStream" || call.Entry == "PlayStreamEnd" || call.Entry == "CloseStream")) {
                // A stop repeated while the run ends counts once.
                const std::string event = call.Entry + " " + std::to_string(i * 2);
                if (std::find(events.begin(), events.end(), event) == events.end())
                    events.push_back(event);
            }
        if (call.Entry == "Unload")
            events.push_back("Unload " + call.Role);
    }
    // Gives the place of an event's first occurrence, or the size of the list when it is absent,
    // which would pass as later than everything.
    const auto at = [&](const std::string &event) {
        return std::find(events.begin(), events.end(), event) - events.begin();
    };
    // Three slots with a stop, a run's end and a close each make 9, and three unloads make 12.
    // This has to hold before the order checks, as a missing event would otherwise satisfy some of
    // them.
    ASSERT_EQ(events.size(), 12u);
    EXPECT_LT(at("StopStream 4"), at("StopStream 2"));
    EXPECT_LT(at("StopStream 2"), at("StopStream 0"));
    EXPECT_LT(at("StopStream 0"), at("CloseStream 4"));
    for (const char *slot : {"0", "2", "4"})
        EXPECT_LT(at(std::string("PlayStreamEnd ") + slot), at(std::string("CloseStream ") + slot)) << slot;
    EXPECT_LT(at("CloseStream 4"), at("CloseStream 2"));
    EXPECT_LT(at("CloseStream 2"), at("CloseStream 0"));
    // Comparing the last three as a block also shows that the slots' nine events all come before
    // the first unload.
    EXPECT_EQ(std::vector<std::string>(events.end() - 3, events.end()),
              (std::vector<std::string>{"Unload output", "Unload decoder", "Unload reader"}));
    EXPECT_TRUE(Boxes.empty());
}

// Nobody is left to read a box once the window closes: a run that ends in
// an error then reports to no one, and the close does not wait for it.
TEST_F(WindowTest, ClosingShowsNoBoxOfTheRunsItEnds)
{
    Start();
    OpenInto(0, "/music/one.mp3");
    PlayEntry(0);
    // Scripted while the entry is already playing, so that the run the close brings to its end is
    // the one that fails.
    Fakes()->Script(&Slot(0)->Output)->PlayErrorCode = 9;
    Fakes()->Script(&Slot(0)->Output)->ErrorText = "Device lost";
    Form->close();
    {
        TWatchdog watchdog;
        Form.reset();
    }
    EXPECT_TRUE(Boxes.empty());
}

// The error leaves Open's handler from inside the file chooser, so it
// reaches the display only through the guard the button is wired with.
TEST_F(WindowTest, AnErrorEscapingAHandlerIsShownAndTheProgramRunsOn)
{
    Start();
    // The two texts differ in their ending: the box adds a full stop to the first and leaves the
    // second, which has one, as it is.
    for (const char *error : {"Something broke", "Already said."}) {
        OnChoose = [error] { throw std::runtime_error(error); };
        Form->Open->click();
    }
    // The hook would throw again at the next dialog, and OpenSelected below needs one that works.
    OnChoose = nullptr;
    EXPECT_EQ(Boxes, (std::vector<TRecordedBox>{{"Something broke.", ApplicationTitle, TMessageIcon::Error},
                                                {"Already said.", ApplicationTitle, TMessageIcon::Error}}));
    EXPECT_EQ(Enabled(), "Open About");
    OpenSelected("/music/after.mp3");
    EXPECT_EQ(Form->ListBox->Text(0).toStdString(), "after.mp3");
}
