// What a desktop user meets beyond the Parts: the entries' state glyphs and
// tooltips, where the focus goes, and a status line that keeps its time.

#include "WindowFixture.h"

#include "support/TempFolder.h"
#include "ui/StatusLine.h"

#include <QAccessible>
#include <QFontInfo>
#include <QHelpEvent>
#include <QMimeData>
#include <QToolTip>

#include <algorithm>
#include <cstdlib>
#include <filesystem>


// Adds the helpers for focus, keys and tooltips to the window fixture. Each test calls Start()
// itself, which lets it set Folders before the window is built.
class DesktopTest : public WindowTest {
protected:
    // Null when no widget of the application holds the keyboard focus, which is also the case
    // while the window is not active.
    QWidget *Focused() const { return QApplication::focusWidget(); }

    // Space on the focused button, as a keyboard user presses it.
    void PressSpace()
    {
        // A fatal assertion in a helper leaves only the helper, not the calling test. The test
        // runs on, and its next check on the focus reports what happened.
        ASSERT_NE(Focused(), nullptr);
        QTest::keyClick(Focused(), Qt::Key_Space);
    }

    // QApplication::focusWidget() follows the active window, so a test about focus has to call
    // this after Start() and before its first setFocus().
    void Activate()
    {
        Form->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(Form.get()));
    }

    // Sends the list the event that Qt sends when the mouse rests on an entry, and returns the
    // tooltip that then shows, or an empty string if none does. If an earlier tooltip will not go
    // away, the result is a sentence that matches no expected text, so the comparison fails and
    // says why.
    QString ToolTipOf(int index)
    {
        // hideText() only starts a short delay. Without the wait below, the tooltip of an earlier
        // call could still be visible and pass for the answer of this entry.
        QToolTip::hideText(); // after a moment
        if (!QTest::qWaitFor([] { return !QToolTip::isVisible(); }, 5000))
            return QStringLiteral("the last tooltip stayed");
        QListWidget *list = Form->ListBox;
        // The rectangle is in viewport coordinates, which is why the event goes to the viewport
        // and not to the list itself. The global point only tells Qt where to place the tip.
        const QPoint at = list->visualItemRect(list->item(index)).center();
        QHelpEvent help(QEvent::ToolTip, at, list->viewport()->mapToGlobal(at));
        QApplication::sendEvent(list->viewport(), &help);
        return QToolTip::isVisible() ? QToolTip::text() : QString();
    }
};

// States() gives one word for each slot, in slot order. The selected slot is taken through play,
// pause and stop first, then a slot that is not selected ends on its own.
TEST_F(DesktopTest, EachEntryShowsWhatItsSlotDoesAtEveryTick)
{
    Start();
    EXPECT_EQ(States(), "empty empty empty empty empty");
    OpenInto(0, "/music/a.mp3");
    OpenInto(2, "/music/c.mp3");
    EXPECT_EQ(States(), "stopped empty stopped empty empty");

    PlayEntry(0);
    EXPECT_EQ(States(), "playing empty stopped empty empty");
    Form->Pause->click();
    EXPECT_EQ(States(), "paused empty stopped empty empty");
    Form->Stop->click();
    EXPECT_EQ(States(), "stopped empty stopped empty empty");
    // Paused stays set in the slot, but the new run plays, and the glyph
    // shows what is heard.
    PlayEntry(0);
    EXPECT_TRUE(Slot(0)->Paused);
    EXPECT_EQ(States(), "playing empty stopped empty empty");
    Form->Pause->click(); // resumes what plays anyway
    EXPECT_EQ(States(), "playing empty stopped empty empty");
    // The click before used up the old Paused flag, so this one really pauses. From a flag left
    // over by an earlier run it takes two clicks to silence the slot.
    Form->Pause->click();
    EXPECT_EQ(States(), "paused empty stopped empty empty");

    // A slot that is not selected: its run ends by itself; the tick shows it.
    Fakes()->Script(&Slot(2)->Output)->PlayMillis = 50;
    PlayEntry(2);
    // Moves the selection off entry 2 while it plays, so its glyph can only change if the tick
    // looks at slots other than the selected one.
    SelectByUser(1);
    // The recorded end says that the worker has left PlayStream; the glyph follows at a later
    // tick. Hence two waits, the second of them on the window's own text.
    EXPECT_TRUE(Fakes()->WaitForCall("PlayStreamEnd", &Slot(2)->Output));
    EXPECT_TRUE(QTest::qWaitFor([&] { return States() == "paused empty stopped empty empty"; }, 5000))
        << States();

    // The entry texts stay as they were; a screen reader hears the state.
    EXPECT_EQ(Form->ListBox->Text(0).toStdString(), "a.mp3");
    EXPECT_EQ(Form->ListBox->item(0)->data(Qt::AccessibleDescriptionRole).toString().toStdString(), "paused");
    EXPECT_EQ(Form->ListBox->item(2)->data(Qt::AccessibleDescriptionRole).toString().toStdString(), "stopped");

    // A seek starts a new run, which plays.
    SelectByUser(0);
    QTest::keyClick(Form->TrackBar, Qt::Key_Right);
    // The key only starts the wait before a seek, and here the real timer runs it out. A recorded
    // seek to 0 does not end this loop, only one to the position the key chose.
    EXPECT_TRUE(QTest::qWaitFor([&] { return !SeeksOf(Slot(0)).empty() && SeeksOf(Slot(0)).back() != 0; }, 5000));
    EXPECT_EQ(States(), "playing empty stopped empty empty");
}

TEST_F(DesktopTest, AScreenReaderNamesTheListAndEachBar)
{
    Start();
    const std::pair<QWidget *, const char *> named[] = {
        {Form->ListBox, "Slots"}, {Form->TrackBar, "Position"}, {Form->Volume, "Volume"}, {Form->Balance, "Balance"}};
    for (const auto &[widget, name] : named) {
        SCOPED_TRACE(name);
        // The interface belongs to Qt's own cache, so the test must not delete it.
        QAccessibleInterface *accessible = QAccessible::queryAccessibleInterface(widget);
        ASSERT_NE(accessible, nullptr);
        EXPECT_EQ(accessible->text(QAccessible::Name).toStdString(), name);
    }
}

TEST_F(DesktopTest, AnElidedNameShowsItsWholePathAsTooltip)
{
    // Sixty letters and the extension make 64 characters, more than the list can show in one
    // entry, as the check on Elided(1) confirms.
    const QString longName = QString(60, 'n') + QStringLiteral(".mp3");
    const QString longPath = QStringLiteral("/music/far/away/") + longName;
    Start();
    OpenInto(0, "/music/short.mp3");
    OpenInto(1, longPath);
    EXPECT_EQ(Form->ListBox->Text(1), longName) << "the text stays the name";
    EXPECT_FALSE(Form->ListBox->Elided(0));
    EXPECT_TRUE(Form->ListBox->Elided(1));
    // The long name is asked first on purpose of order: its tooltip is still up when entry 0 is
    // asked, so an empty answer there means that the list itself showed nothing.
    EXPECT_EQ(ToolTipOf(1), longPath);
    EXPECT_EQ(ToolTipOf(0), QString()) << "a name shown whole needs no tooltip";
    EXPECT_EQ(ToolTipOf(3), QString()) << "nor an empty entry";
}

TEST_F(DesktopTest, TheFocusGoesToWhatTheUserWantsNext)
{
    Start();
    // Without an active window Focused() would be null and every focus check below would fail.
    Activate();
    OpenInto(0, "/music/a.mp3");
    Form->Play->setFocus();
    ASSERT_EQ(Focused(), Form->Play);

    // Playing disables the Play button while it has the focus, and Qt then hands the focus to
    // another widget by itself. The window has to choose Pause instead.
    PressSpace(); // Play
    // Playing starts on a worker, so this waits until the stream has been entered before the next
    // Space pauses it.
    ASSERT_TRUE(Fakes()->WaitForCall("PlayStream", &Slot(0)->Output));
    EXPECT_EQ(Focused(), Form->Pause) << "not About, whose box the next Space would open";
    EXPECT_EQ(Enabled(), "Pause Stop About");

    PressSpace(); // Pause
    // Pause stays enabled while the slot is paused, so the focus has no reason to move and another
    // Space would resume.
    EXPECT_EQ(Focused(), Form->Pause);
    EXPECT_EQ(CallsOf("PauseStream", &Slot(0)->Output).size(), 1u);

    Form->Stop->setFocus();
    PressSpace(); // Stop
    EXPECT_EQ(Focused(), Form->Play);
    EXPECT_EQ(Enabled(), "Open Play About");
    // A Space that had reached About by mistake would have left a box here.
    EXPECT_TRUE(Boxes.empty());

    // The tick finds that the stream has ended.
    Fakes()->Script(&Slot(0)->Output)->PlayMillis = 50;
    // Needs no setFocus(), because the stop above has left the focus on Play.
    PressSpace(); // Play
    ASSERT_EQ(Focused(), Form->Pause);
    EXPECT_TRUE(Fakes()->WaitForCall("PlayStreamEnd", &Slot(0)->Output));
    // Nobody presses anything here. The tick that notices the end disables Pause and has to carry
    // the focus from there to Play.
    EXPECT_TRUE(QTest::qWaitFor([&] { return Focused() == Form->Play; }, 5000));
    EXPECT_EQ(Enabled(), "Open Play About");

    // A focus that sits elsewhere stays there.
    Form->ListBox->setFocus();
    PlayEntry(0);
    EXPECT_EQ(Focused(), Form->ListBox);
}

TEST_F(DesktopTest, TheStatusLineShortensTheStreamTextNeverTheTime)
{
    Start();
    // Taken from the panel itself, so the widths are measured in the font that the panel draws
    // with.
    const QFontMetrics metrics = Form->InfoPanel->fontMetrics();
    const QString times = QStringLiteral("30:00:00 / 30:00:00");
    const QString ellipsis(QChar(0x2026));
    const struct {
        const char *label;
        QString info;
        int width;
        QString expected; // empty: the whole line, unchanged
    } cases[] = {
        {"fits", "MPEG-1 L3, 128 kbit/s, 44.1 kHz, joint stereo", 394, {}},
        {"no stream text", "", 394, {}},
        {"too long", QString(200, 'x'), 394, ellipsis},
        {"room for the time alone", "MPEG-1 L3", metrics.horizontalAdvance(", Time: " + times), ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        const QString line = FitStatusLine(c.info, times, metrics, c.width);
        EXPECT_TRUE(line.endsWith(", Time: " + times)) << line.toStdString();
        EXPECT_LE(metrics.horizontalAdvance(line), c.width);
        // The order of these checks matters. A case written as {} holds a null string, which is
        // also empty, while "" is empty but not null; asking isEmpty() first would send the
        // unchanged lines into the wrong branch.
        if (c.expected.isNull()) {
            EXPECT_EQ(line, c.info + ", Time: " + times);
        } else if (c.expected.isEmpty()) {
            EXPECT_EQ(line, ", Time: " + times);
        } else {
            // The ellipsis has to stand directly before the time, so the cut falls at the end of
            // the stream text.
            EXPECT_TRUE(line.startsWith("xxx") && line.contains(c.expected + ", Time: ")) << line.toStdString();
        }
    }

    // In the window: a third-party decoder's long text.
    Fakes()->Script(&Slot(0)->Decoder)->InfoText = "A decoder of somebody else's, with a description of the stream that is "
                                                  "much too long for the panel";
    // The text is scripted before the open, since the open already fills the panel.
    OpenInto(0, "/music/a.mp3");
    const QString shown = Form->InfoPanel->text();
    EXPECT_TRUE(shown.startsWith("A decoder of"));
    EXPECT_TRUE(shown.endsWith(ellipsis + ", Time: 0:00:00 / 0:00:10")) << shown.toStdString();
    // Measured against the contents rectangle, because the panel's frame takes some of its width.
    EXPECT_LE(metrics.horizontalAdvance(shown), Form->InfoPanel->contentsRect().width());
}

// The real plug-ins on every fixture they open, in the font the window
// really uses: each stream text with the widest times fits the panel whole.
TEST_F(DesktopTest, OurDecodersTextsFitWholeWithTheWidestTimes)
{
    // An array and not a pointer to a literal, because mkdtemp writes the final name over the X
    // characters.
    char sink[] = "/tmp/quintune-fit-XXXXXX";
    ASSERT_NE(mkdtemp(sink), nullptr);
    // Set before Start() loads the plug-ins from the build folder, and unset at the end so that
    // later tests in this process do not inherit it.
    setenv("QUINTUNE_SPEAKER_SINK", sink, 1);
    Folders = {QUINTUNE_BIN_DIR};
    Start();
    const QFontInfo font(Form->InfoPanel->font());
    // QFontInfo tells which font was really matched, not which was asked for. Where the system has
    // the first choice, the check on the fallback is skipped; the pixel size is checked either
    // way.
    if (QFontInfo(QFont("MS Sans Serif")).family() != "MS Sans Serif") {
        EXPECT_EQ(font.family().toStdString(), WindowFallbackFamily) << "the font the package depends on";
    }
    EXPECT_EQ(font.pixelSize(), 11);

    const QFontMetrics metrics = Form->InfoPanel->fontMetrics();
    const int width = Form->InfoPanel->contentsRect().width();
    const QString times = QStringLiteral("30:00:00 / 30:00:00");
    int opened = 0;
    int widest = 0;
    QString widestLine;
    std::vector<std::filesystem::path> files;
    for (const auto &entry : std::filesystem::directory_iterator(FIXTURE_DIR))
        files.push_back(entry.path());
    // A directory iterator gives no fixed order. Sorting makes each run open the files in the same
    // sequence and keeps the printed line the same when widths are equal.
    std::sort(files.begin(), files.end());
    for (const auto &file : files) {
        const std::string ext = file.extension().string();
        if (ext != ".mp3" && ext != ".mp2" && ext != ".mp1")
            continue;
        // The queued path is what the file dialog returns to the click. Each file goes into the
        // selected slot 0 and takes the place of the one before.
        NextFiles.push_back(QString::fromStdString(file.string()));
        Form->Open->click();
        // A refused file leaves the slot closed, so it has no stream text to measure. Its box is
        // not looked at in this test.
        if (!IsOpen(Slot(0)))
            continue; // the damaged ones, refused with a box
        ++opened;
        const QString info = QString::fromLocal8Bit(StreamText(Slot(0)));
        SCOPED_TRACE(file.filename().string() + ": " + info.toStdString());
        EXPECT_FALSE(info.isEmpty());
        const QString whole = info + ", Time: " + times;
        // Checked on its own before FitStatusLine is asked, so a failure shows whether the text is
        // too wide or the fitting cuts without need.
        EXPECT_LE(metrics.horizontalAdvance(whole), width);
        if (metrics.horizontalAdvance(whole) > widest) {
            widest = metrics.horizontalAdvance(whole);
            widestLine = whole;
        }
        EXPECT_EQ(FitStatusLine(info, times, metrics, width), whole);
    }
    // Without this the loop would pass with nothing checked if the folder held no fixture or every
    // file were refused.
    EXPECT_GE(opened, 10) << "the fixtures of every layer and version";
    // Only a note in the log of how much room is left; no check depends on it.
    std::printf("widest status line: %d of %d pixels in %s: \"%s\"\n", widest, width,
                font.family().toUtf8().constData(), widestLine.toUtf8().constData());
    // The window goes first, while the variable and the folder given to its plug-ins still exist.
    Form.reset();
    unsetenv("QUINTUNE_SPEAKER_SINK");
    std::filesystem::remove_all(sink);
}

TEST_F(DesktopTest, TheWindowCarriesItsIcon)
{
    Start();
    const QIcon icon = Form->windowIcon();
    ASSERT_FALSE(icon.isNull());
    // Each size drawn for itself, none scaled from another.
    QList<QSize> sizes = icon.availableSizes();
    // The order of availableSizes() is not relied on. The expected sizes all differ in width, so
    // sorting by width alone settles the order.
    std::sort(sizes.begin(), sizes.end(), [](QSize a, QSize b) { return a.width() < b.width(); });
    EXPECT_EQ(sizes, (QList<QSize>{{16, 16}, {24, 24}, {32, 32}, {48, 48}, {64, 64}, {128, 128}}));
    for (const int size : {16, 32, 48, 128}) {
        SCOPED_TRACE(size);
        // Each size asked for is among those listed above, so no scaling should hide a missing
        // drawing.
        const QImage image = icon.pixmap(size, size).toImage();
        EXPECT_EQ(image.size(), QSize(size, size));
        int opaque = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                opaque += qAlpha(image.pixel(x, y)) > 0;
        // More than a quarter of the pixels must not be fully transparent: at size 16 that means
        // at least 65 of 256.
        EXPECT_GT(opaque, size * size / 4) << "drawn, not blank";
    }
}

TEST_F(DesktopTest, FilesFromOutsideOpenIntoTheSlotsInOrder)
{
    // Here first is the slot for the first path, and entries lists the expected text of every
    // slot, the untouched ones included.
    const struct {
        const char *label;
        int first;
        std::vector<std::string> paths;
        std::vector<std::string> entries;
    } cases[] = {
        {"seven files: the first five", 0, {"/m/1.mp3", "/m/2.mp3", "/m/3.mp3", "/m/4.mp3", "/m/5.mp3", "/m/6.mp3", "/m/7.mp3"},
         {"1.mp3", "2.mp3", "3.mp3", "4.mp3", "5.mp3"}},
        {"dropped onto the fourth entry: it and the fifth", 3, {"/m/a.mp3", "/m/b.mp3", "/m/c.mp3"},
         {"<empty>", "<empty>", "<empty>", "a.mp3", "b.mp3"}},
        {"a name that is not UTF-8 keeps its bytes", 1, {"/m/caf\xe9.mp2"},
         {"<empty>", "caf\xef\xbf\xbd.mp2", "<empty>", "<empty>", "<empty>"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        Start();
        QList<QByteArray> paths;
        for (const auto &path : c.paths)
            paths.push_back(QByteArray::fromStdString(path));
        Form->OpenFiles(c.first, paths);
        for (int i = 0; i < SlotCount; ++i) {
            EXPECT_EQ(Form->ListBox->Text(i).toStdString(), c.entries[i]);
            // Only slots that received a path are compared. With first 3 and three paths these are
            // slots 3 and 4; the third path has no slot left.
            if (i >= c.first && i - c.first < int(c.paths.size())) {
                EXPECT_EQ(Slot(i)->FilePath, c.paths[i - c.first]);
            }
        }
        // One open for each file that finds a slot: min(7, 5) = 5, min(3, 5 - 3) = 2 and min(1, 5
        // - 1) = 1.
        EXPECT_EQ(CallsOf("OpenStream").size(), std::min<size_t>(c.paths.size(), SlotCount - c.first));
        EXPECT_EQ(Form->ListBox->ItemIndex(), 0) << "the selection stays";
        // The buttons describe the selected slot 0, which holds a file only when the files were
        // opened from slot 0 on.
        EXPECT_EQ(Enabled(), c.first == 0 ? "Open Play About" : "Open About") << "shown by ListBoxClick";
        // Closing the window adds calls of its own, so the record is emptied after the reset and
        // not before; otherwise the next case would count them.
        Form.reset();
        Fakes()->TakeCalls();
    }
}

TEST_F(DesktopTest, AFailingFileIsABoxAndTheOthersStillOpen)
{
    Start();
    // Scripts belong to the address of a plug-in record, so only the decoder of slot 1 refuses its
    // file.
    Fakes()->Script(&Slot(1)->Decoder)->OpenResult = 0;
    Fakes()->Script(&Slot(1)->Decoder)->OpenErrorCode = 3;
    Fakes()->Script(&Slot(1)->Decoder)->ErrorText = "Not an MPEG stream";
    Form->OpenFiles(0, {"/m/good.mp3", "/m/bad.mp3", "/m/also.mp3"});
    EXPECT_EQ(Boxes, (std::vector<TRecordedBox>{{"Not an MPEG stream (/m/bad.mp3)", "Fake decoder", TMessageIcon::Error}}));
    EXPECT_EQ(Form->ListBox->Text(0).toStdString(), "good.mp3");
    // The refused file uses up its slot: the next one goes to slot 2 and does not move up into the
    // gap.
    EXPECT_EQ(Form->ListBox->Text(1).toStdString(), "<empty>");
    EXPECT_EQ(Form->ListBox->Text(2).toStdString(), "also.mp3");
    EXPECT_EQ(States(), "stopped empty stopped empty empty");
}

TEST_F(DesktopTest, FilesHandedOverPlayAndThoseThatFailAreOneBox)
{
    const struct {
        const char *label;
        std::vector<int> failing;
        std::vector<TRecordedBox> boxes;
        const char *states;
    } cases[] = {
        {"all open", {}, {}, "playing playing playing empty empty"},
        {"one fails: its own box", {1}, {{"No MPEG (/m/2.mp3)", "Fake decoder", TMessageIcon::Error}},
         "playing empty playing empty empty"},
        {"two fail: one box that lists both", {0, 2},
         {{"No MPEG (/m/1.mp3)\nNo MPEG (/m/3.mp3)", "Fake decoder", TMessageIcon::Error}},
         "empty playing empty empty empty"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        Start();
        for (const int index : c.failing) {
            Fakes()->Script(&Slot(index)->Decoder)->OpenResult = 0;
            Fakes()->Script(&Slot(index)->Decoder)->OpenErrorCode = 3;
            Fakes()->Script(&Slot(index)->Decoder)->ErrorText = "No MPEG";
        }
        Form->PlayFiles({"/m/1.mp3", "/m/2.mp3", "/m/3.mp3"});
        // Both failures come from the same plug-in, so the joined box still carries its name as
        // title.
        EXPECT_EQ(Boxes, c.boxes);
        EXPECT_EQ(States(), c.states);
        // The workers enter PlayStream in their own time.
        EXPECT_TRUE(QTest::qWaitFor([&] { return CallsOf("PlayStream").size() + c.failing.size() == 3u; }, 5000))
            << "each that opened plays";
        Form.reset();
        // The boxes are collected in the fixture and outlive the window, so they would be counted
        // again in the next case.
        Boxes.clear();
        Fakes()->Reset(); // the next slots may take these records' addresses
    }
}

// More files from the command line than slots: none is left out silently.
TEST_F(DesktopTest, FilesBeyondTheSlotsFromTheCommandLineAreNamed)
{
    Start();
    Form->PlayFiles({"/m/1.mp3", "/m/2.mp3", "/m/3.mp3", "/m/4.mp3", "/m/5.mp3", "/m/6.mp3", "/m/7.mp3"});
    EXPECT_EQ(States(), "playing playing playing playing playing");
    // All files left over share one box, in the order in which they were given.
    EXPECT_EQ(Boxes, (std::vector<TRecordedBox>{{"No free slot for: /m/6.mp3, /m/7.mp3", ApplicationTitle,
                                                 TMessageIcon::Error}}));
}

TEST_F(DesktopTest, NothingOpensWhenTheSlotsWereNotBuilt)
{
    TTempFolder folder;
    folder.Add(FAKE_DIR, "Feeder.tpx"); // no decoder, no output
    Folders = {folder.Str()};
    Start();
    // Fatal, because with slots present the rest would test something else.
    ASSERT_EQ(Form->ListBox->Count(), 0);
    // Drops whatever Start() reported about the folder, so that only a box raised by OpenFiles
    // would count.
    Boxes.clear();
    Form->OpenFiles(0, {"/m/1.mp3"});
    EXPECT_TRUE(Boxes.empty());
    EXPECT_TRUE(CallsOf("OpenStream").empty());
}

TEST_F(DesktopTest, FilesDroppedOntoAnEntryOpenFromThere)
{
    Start();
    QListWidget *list = Form->ListBox;
    // Plays the sequence that Qt delivers for a real drag: enter, move, drop. The events are sent
    // and not posted, so the data on the stack outlives them. Returns whether the drop was taken.
    const auto drop = [&](const QPoint &at, const QByteArray &uris) {
        QMimeData data;
        data.setData("text/uri-list", uris);
        QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, {});
        QApplication::sendEvent(list->viewport(), &enter);
        QDragMoveEvent move(at, Qt::CopyAction, &data, Qt::LeftButton, {});
        QApplication::sendEvent(list->viewport(), &move);
        QDropEvent dropped(at, Qt::CopyAction, &data, Qt::LeftButton, {});
        QApplication::sendEvent(list->viewport(), &dropped);
        return dropped.isAccepted();
    };
    const QPoint third = list->visualItemRect(list->item(2)).center();
    // In a URI list each line ends with CR LF and a line that starts with # is a comment. That
    // leaves two local files for entries 2 and 3; the http address is passed over and entry 4
    // stays empty.
    EXPECT_TRUE(drop(third, "file:///m/one.mp3\r\n# a comment\r\nfile:///m/caf%E9.mp3\r\nhttp://elsewhere/x.mp3\r\n"));
    EXPECT_EQ(Form->ListBox->Text(2).toStdString(), "one.mp3");
    EXPECT_EQ(Slot(3)->FilePath, "/m/caf\xe9.mp3") << "the percent-encoded bytes";
    EXPECT_EQ(Form->ListBox->Text(4).toStdString(), "<empty>") << "only local files";

    // Beside the entries: into the selected one.
    const QPoint below = list->visualItemRect(list->item(4)).bottomLeft() + QPoint(5, 6);
    ASSERT_FALSE(list->indexAt(below).isValid());
    EXPECT_TRUE(drop(below, "file:///m/two.mp3\r\n"));
    EXPECT_EQ(Form->ListBox->Text(0).toStdString(), "two.mp3");
    EXPECT_FALSE(drop(third, "http://elsewhere/x.mp3\r\n"));
    // Two opens from the first drop, one from the second, none from the refused third.
    EXPECT_EQ(CallsOf("OpenStream").size(), 3u);
    EXPECT_TRUE(CallsOf("PlayStream").empty()) << "a drop plays nothing";
}

// A drop replaces the slot it lands on, whatever it does, and then only
// slots after it that neither play nor pause; what finds no slot is named.
TEST_F(DesktopTest, ADropSparesThePlayingAndPausedSlotsAfterItsOwn)
{
    Start();
    Form->OpenFiles(0, {"/m/1.mp3", "/m/2.mp3", "/m/3.mp3"});
    // Builds the mixed state: entry 2 is started last of the first two, so Pause meets it, and
    // entry 0 is started afterwards so that it plays too.
    PlayEntry(1);
    PlayEntry(2);
    Form->Pause->click();
    PlayEntry(0);
    ASSERT_EQ(States(), "playing playing paused empty empty");
    // Selects the empty fourth slot, which the second case needs as its target, and then drops the
    // calls of the setup, so the counts at the end cover the drops alone.
    SelectByUser(3);
    Fakes()->TakeCalls();

    // The target and the point are functions, so they are worked out when an event is sent, with
    // the layout as it is then. The points are in the coordinates of their own target.
    const struct {
        const char *label;
        std::function<QWidget *()> target;
        std::function<QPoint()> at;
        const char *uris;
        const char *states;
        std::vector<std::string> entries;
        std::vector<TRecordedBox> boxes;
    } cases[] = {
        {"onto the first, playing: it, then the free fourth and fifth",
         [&] { return Form->ListBox->viewport(); },
         [&] { return Form->ListBox->visualItemRect(Form->ListBox->item(0)).center(); },
         "file:///m/a.mp3\r\nfile:///m/b.mp3\r\nfile:///m/c.mp3\r\nfile:///m/d.mp3\r\n",
         "stopped playing paused stopped stopped",
         {"a.mp3", "2.mp3", "3.mp3", "b.mp3", "c.mp3"},
         {{"No free slot for: /m/d.mp3", ApplicationTitle, TMessageIcon::Error}}},
        {"onto the buttons: the selected fourth, then the fifth",
         [&] { return Form.get(); },
         [&] { return Form->Panel1->mapTo(Form.get(), Form->Stop->geometry().center()); },
         "file:///m/e.mp3\r\nfile:///m/f.mp3\r\n",
         "stopped playing paused stopped stopped",
         {"a.mp3", "2.mp3", "3.mp3", "e.mp3", "f.mp3"},
         {}},
    };
    // The cases share one window and build on each other. The first puts a, b and c into slots 0,
    // 3 and 4; the second replaces the stopped b and c with e and f.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        Boxes.clear();
        QMimeData data;
        data.setData("text/uri-list", c.uris);
        QDragEnterEvent enter(c.at(), Qt::CopyAction, &data, Qt::LeftButton, {});
        QApplication::sendEvent(c.target(), &enter);
        QDragMoveEvent move(c.at(), Qt::CopyAction, &data, Qt::LeftButton, {});
        QApplication::sendEvent(c.target(), &move);
        QDropEvent dropped(c.at(), Qt::CopyAction, &data, Qt::LeftButton, {});
        QApplication::sendEvent(c.target(), &dropped);
        EXPECT_TRUE(dropped.isAccepted());
        EXPECT_EQ(States(), c.states);
        for (int i = 0; i < SlotCount; ++i) {
            EXPECT_EQ(Form->ListBox->Text(i).toStdString(), c.entries[size_t(i)]);
        }
        EXPECT_EQ(Boxes, c.boxes);
    }
    EXPECT_TRUE(CallsOf("PlayStream").empty()) << "nothing dropped plays";
    // The slots that were spared were not even closed and opened again, so what plays or pauses
    // there was never interrupted.
    EXPECT_TRUE(CallsOf("CloseStream", &Slot(1)->Output).empty());
    EXPECT_TRUE(CallsOf("CloseStream", &Slot(2)->Output).empty());
}
