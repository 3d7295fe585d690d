/*
 * Exercises the track bar, list, timer, symbol and dialog adapters on real Qt objects. The track
 * bar and list tests show a window, send it QTest key and mouse events, and compare what the
 * callbacks recorded with an exact sequence, so each step builds on the position or selection left
 * by the one before. The dialog tests arm WhenModal first, because the call under test blocks in
 * the dialog's own event loop and can only be examined and closed from inside it. All of this
 * needs the QApplication that GuiTest.h makes before the first test.
 */
#include "GuiTest.h"

#include "support/Slider.h"
#include "ui/Application.h"
#include "ui/Glyphs.h"
#include "ui/ListBox.h"
#include "ui/OpenDialog.h"
#include "ui/Timer.h"
#include "ui/TrackBar.h"

#include <QAbstractButton>
#include <QFileDialog>
#include <QMessageBox>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <map>

namespace {

// A bar in a shown window, counting its change events and the position
// each one saw.
struct TBarProbe {
    // The bar is a child of Window, which deletes it, so the probe holds a plain pointer and frees
    // nothing.
    explicit TBarProbe(Qt::Orientation orientation = Qt::Horizontal) : Bar(new TTrackBar(orientation, &Window))
    {
        Window.resize(420, 120);
        // A horizontal bar of 396 pixels over a range of 900 gives more than two units to a pixel,
        // so the 40-pixel drag steps used below are sure to change the position.
        Bar->setGeometry(10, 10, orientation == Qt::Horizontal ? 396 : 48, orientation == Qt::Horizontal ? 25 : 100);
        // Reads the position back from the bar inside the callback, so a notification sent before
        // the new position is stored would record the old value. The callback holds this, so the
        // probe has to stay where it was built.
        Bar->OnChange = [this] { Seen.push_back(Bar->Position()); };
        Window.show();
        // EXPECT, not ASSERT: the fatal form returns from the function, which a constructor does
        // not allow.
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&Window));
    }
    // Worked out anew at each call, so it follows the thumb; a drag has to save its starting point
    // first.
    QPoint Handle() const { return SliderHandle(Bar); }
    // Must stay declared before Bar: members are built in this order, and the bar's constructor is
    // given this window as its parent.
    QWidget Window;
    TTrackBar *Bar;
    std::vector<int> Seen;
};

} // namespace

TEST(TrackBarAdapter, CodeChangesFireOnlyWhenThePositionMoves)
{
    TBarProbe probe;
    probe.Bar->SetRange(0, 900);
    EXPECT_TRUE(probe.Seen.empty()) << "a range that keeps the position";
    probe.Bar->SetPosition(300);
    // The same position again adds nothing to Seen, which still holds a single 300.
    probe.Bar->SetPosition(300);
    EXPECT_EQ(probe.Seen, (std::vector<int>{300}));

    probe.Bar->SetPosition(5000); // kept within the range
    EXPECT_EQ(probe.Bar->Position(), 900);
    probe.Bar->SetMax(-5); // below the minimum: ignored
    EXPECT_EQ(probe.Bar->Max(), 900);
    probe.Bar->SetMax(100); // moves the position into the range
    EXPECT_EQ(probe.Bar->Position(), 100);
    // One entry for each real move: 300, then 5000 cut to 900, then 100 when the maximum drops
    // below the position. The ignored SetMax(-5) leaves no entry.
    EXPECT_EQ(probe.Seen, (std::vector<int>{300, 900, 100}));
}

TEST(TrackBarAdapter, EveryUserNotificationFiresMovedOrNot)
{
    TBarProbe probe;
    probe.Bar->SetRange(0, 900);
    // Line and page steps differ, so each recorded number tells which kind of step was taken.
    probe.Bar->SetLineSize(9);
    probe.Bar->SetPageSize(90);
    probe.Seen.clear();

    // Keys at the minimum do not move it, but are notifications all the same.
    QTest::keyClick(probe.Bar, Qt::Key_Left);
    QTest::keyClick(probe.Bar, Qt::Key_Right);
    QTest::keyClick(probe.Bar, Qt::Key_PageDown);
    QTest::keyClick(probe.Bar, Qt::Key_PageUp);
    QTest::keyClick(probe.Bar, Qt::Key_Down);
    QTest::keyClick(probe.Bar, Qt::Key_Up);
    QTest::keyClick(probe.Bar, Qt::Key_End);
    QTest::keyClick(probe.Bar, Qt::Key_Home);
    QTest::keyClick(probe.Bar, Qt::Key_End);
    // From 0: Left stays at 0, Right adds 9, PageDown adds 90 to make 99, PageUp returns to 9,
    // Down makes 18, Up 9, then End, Home and End. Down and PageDown raise the position here. The
    // last End leaves the bar at 900, which the press below relies on.
    EXPECT_EQ(probe.Seen, (std::vector<int>{0, 9, 99, 9, 18, 9, 900, 0, 900}));

    // A press on the thumb and its release, without a move.
    probe.Seen.clear();
    QTest::mousePress(probe.Bar, Qt::LeftButton, {}, probe.Handle());
    QTest::mouseRelease(probe.Bar, Qt::LeftButton, {}, probe.Handle());
    // One notification for the press and one for the release, both at the unchanged 900.
    EXPECT_EQ(probe.Seen, (std::vector<int>{900, 900}));

    // A drag: press, steps, release; each step fires with the new position.
    probe.Bar->SetPosition(450);
    probe.Seen.clear();
    const QPoint start = probe.Handle();
    QTest::mousePress(probe.Bar, Qt::LeftButton, {}, start);
    QTest::mouseMove(probe.Bar, start + QPoint(-40, 0));
    QTest::mouseMove(probe.Bar, start + QPoint(-80, 0));
    QTest::mouseRelease(probe.Bar, Qt::LeftButton, {}, start + QPoint(-80, 0));
    // Fatal, because the lines below index into Seen: press, two moves and release make four.
    ASSERT_EQ(probe.Seen.size(), 4u);
    EXPECT_EQ(probe.Seen.front(), 450);
    // The exact position for a pixel depends on the style's thumb size, so only the direction is
    // checked.
    EXPECT_LT(probe.Seen[1], 450);
    EXPECT_LT(probe.Seen[2], probe.Seen[1]);
    // The release happens where the last move ended, so it repeats that position.
    EXPECT_EQ(probe.Seen[3], probe.Seen[2]);
    EXPECT_EQ(probe.Bar->Position(), probe.Seen.back());
}

TEST(TrackBarAdapter, VerticalVolumeHasZeroAtTheTopAndUpMovesTowardsIt)
{
    TBarProbe probe(Qt::Vertical);
    probe.Bar->SetRange(0, 5000);
    probe.Bar->SetLineSize(100);
    probe.Bar->SetPageSize(1000);
    // Qt draws a vertical slider's minimum at the bottom unless the appearance is inverted. The
    // appearance governs the drawing and the mouse, the controls setting the keys and the wheel,
    // so both are set.
    probe.Bar->setInvertedAppearance(true);
    probe.Bar->setInvertedControls(true);

    // The position is still the minimum, 0, so this is the thumb's upper end. Widget y grows
    // downwards, hence the greater y expected at 5000.
    const int top = probe.Handle().y();
    probe.Bar->SetPosition(5000);
    EXPECT_GT(probe.Handle().y(), top) << "the maximum is drawn below the minimum";

    probe.Bar->SetPosition(2000);
    probe.Seen.clear();
    QTest::keyClick(probe.Bar, Qt::Key_Up);
    QTest::keyClick(probe.Bar, Qt::Key_PageUp);
    QTest::keyClick(probe.Bar, Qt::Key_Down);
    QTest::keyClick(probe.Bar, Qt::Key_PageDown);
    // From 2000: Up takes 100 and PageUp 1000, giving 1900 and 900; Down and PageDown add them
    // back, giving 1000 and 2000.
    EXPECT_EQ(probe.Seen, (std::vector<int>{1900, 900, 1000, 2000}));
}

// Qt keeps an icon's scaled pixmaps in its pixmap cache under the icon's
// identity: an entry that got a fresh icon at every change of state would
// add to that cache each time, for hours, until the cache is full.
TEST(ListBoxAdapter, EachStateKeepsOneIconForAllItsEntries)
{
    QWidget window;
    auto *list = new TListBox(&window, 13);
    // Only the addresses matter, as distinct slot pointers. No slot lies behind them, so nothing
    // here may make the list look into one.
    int tags[2];
    for (int &tag : tags)
        list->AddItem("<empty>", reinterpret_cast<TPlaybackSlot *>(&tag));
    // Copies of one QIcon share a cache key, while an icon built separately gets its own, so equal
    // keys mean the same icon.
    const qint64 empty = list->item(0)->icon().cacheKey();
    EXPECT_EQ(list->item(1)->icon().cacheKey(), empty);
    std::map<TEntryState, qint64> seen{{TEntryState::Empty, empty}};
    // The second round comes back to states already seen, which catches an icon made again on each
    // return.
    for (int round = 0; round < 2; ++round)
        for (const TEntryState state : {TEntryState::Stopped, TEntryState::Playing, TEntryState::Paused,
                                        TEntryState::Stopped, TEntryState::Empty})
            for (int index : {0, 1}) {
                list->SetState(index, state);
                const qint64 key = list->item(index)->icon().cacheKey();
                // The first sight of a state stores its key; later emplace calls leave that key in
                // place and return it for the comparison.
                const auto [known, added] = seen.emplace(state, key);
                EXPECT_EQ(known->second, key) << "state " << int(state) << ", entry " << index << ", round " << round;
            }
    EXPECT_EQ(seen.size(), 4u) << "the four states keep four icons";
}

TEST(ListBoxAdapter, ClickFiresOnTheUsersSelectionOnly)
{
    QWidget window;
    window.resize(220, 100);
    auto *list = new TListBox(&window, 13);
    list->setGeometry(0, 0, 207, 79);
    int clicks = 0;
    list->OnClick = [&] { ++clicks; };
    int tags[3];
    for (int i = 0; i < 3; ++i)
        list->AddItem("<empty>", reinterpret_cast<TPlaybackSlot *>(&tags[i]));
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));

    EXPECT_EQ(list->ItemIndex(), -1);
    list->SetItemIndex(0);
    EXPECT_EQ(list->ItemIndex(), 0);
    EXPECT_EQ(clicks, 0) << "selecting from code";
    // The row height is the 13 given to the constructor.
    EXPECT_EQ(list->visualItemRect(list->item(1)).height(), 13);

    // Sent to the viewport, since visualItemRect gives viewport coordinates and that is where item
    // views take mouse events.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(list->item(2)).center());
    EXPECT_EQ(list->ItemIndex(), 2);
    EXPECT_EQ(clicks, 1);
    QTest::keyClick(list, Qt::Key_Up);
    EXPECT_EQ(list->ItemIndex(), 1);
    EXPECT_EQ(clicks, 2);

    // The user moves the selection but cannot clear it.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::ControlModifier,
                      list->visualItemRect(list->item(1)).center());
    EXPECT_EQ(list->ItemIndex(), 1) << "Ctrl+click on the selected entry";
    // Three rows of 13 pixels end at 39, so y 70 is empty space still inside the list's 79 pixels.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, QPoint(100, 70));
    EXPECT_EQ(list->ItemIndex(), 1) << "a click below the last entry";
    QTest::keyClick(list, Qt::Key_Space, Qt::ControlModifier);
    EXPECT_EQ(list->ItemIndex(), 1) << "Ctrl+Space";
    // Still 2: the refused attempts to clear the selection do not count as clicks either.
    EXPECT_EQ(clicks, 2);

    list->SetText(1, "song.mp3");
    EXPECT_EQ(list->ItemIndex(), 1);
    EXPECT_EQ(list->Text(1).toStdString(), "song.mp3");
    EXPECT_EQ(list->Slot(1), reinterpret_cast<TPlaybackSlot *>(&tags[1]));
    // Removes the selected entry, so the selection has to change, yet OnClick must stay silent.
    list->Delete(1);
    list->Clear();
    EXPECT_EQ(clicks, 2) << "removing entries from code";
}

// Only going off and on again restarts the count; enabling a timer that already runs leaves it
// alone.
TEST(TimerAdapter, EnablingAgainRestartsTheCount)
{
    TTimer timer(200, false);
    int fired = 0;
    timer.OnTimer = [&] { ++fired; };
    EXPECT_FALSE(timer.Enabled());
    // A stopped timer reports -1, which is why the wait below also asks for a value of at least 0.
    EXPECT_EQ(timer.RemainingMs(), -1);
    EXPECT_EQ(timer.Interval(), 200);

    timer.SetEnabled(true);
    EXPECT_TRUE(timer.Enabled());
    // Some of the count gone by, so that a fresh one is seen to be longer.
    ASSERT_TRUE(QTest::qWaitFor([&] { return timer.RemainingMs() >= 0 && timer.RemainingMs() <= 150; }, 5000));
    const int left = timer.RemainingMs();
    timer.SetEnabled(true); // already counting: goes on
    EXPECT_LE(timer.RemainingMs(), left);
    timer.SetEnabled(false);
    EXPECT_FALSE(timer.Enabled());
    timer.SetEnabled(true); // counts anew
    // At most 150 ms were left before, and a fresh count starts from 200, so there are some 50 ms
    // of margin for a slow machine.
    EXPECT_GT(timer.RemainingMs(), left);
    // qWaitFor runs the event loop while it waits; without that the timer could not fire.
    EXPECT_TRUE(QTest::qWaitFor([&] { return fired > 0; }, 5000));
    timer.SetEnabled(false);
}

TEST(Glyphs, ColourWhenEnabledGreyEmbossedWhenDisabled)
{
    // Each point lies within the symbol's coloured body, away from its edges.
    const struct {
        TGlyph glyph;
        QPoint inside;
        QColor colour;
    } cases[] = {
        {TGlyph::Eject, {8, 12}, QColor(0, 0, 255)},
        {TGlyph::Play, {7, 8}, QColor(0, 192, 0)},
        {TGlyph::Pause, {5, 8}, QColor(0, 0, 0)},
        {TGlyph::Stop, {8, 8}, QColor(0, 0, 0)},
        {TGlyph::Help, {8, 13}, QColor(0, 200, 200)},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(static_cast<int>(c.glyph));
        const TGlyphPair pair = DrawGlyph(c.glyph);
        const QImage on = pair.Enabled.toImage();
        const QImage off = pair.Disabled.toImage();
        EXPECT_EQ(on.size(), QSize(16, 16));
        EXPECT_EQ(off.size(), QSize(16, 16));
        EXPECT_EQ(on.pixelColor(c.inside), c.colour);
        EXPECT_EQ(on.pixelColor(0, 0).alpha(), 0) << "transparent around the symbol";
        EXPECT_EQ(off.pixelColor(c.inside), QColor(128, 128, 128));
        int grey = 0, white = 0;
        for (int y = 0; y < 16; ++y)
            for (int x = 0; x < 16; ++x) {
                const QColor p = off.pixelColor(x, y);
                // Fully transparent pixels are background and belong to neither count.
                if (p.alpha() == 0)
                    continue;
                EXPECT_TRUE(p.red() == p.green() && p.green() == p.blue()) << x << "," << y;
                (p.red() == 255 ? white : grey) += 1;
            }
        EXPECT_GT(white, 0) << "the embossed light edge";
        EXPECT_GT(grey, 0);
        const QIcon icon = GlyphIcon(c.glyph);
        // Qt would grey out the normal picture by itself if the icon had none for the disabled
        // mode, so this checks that the drawn one is used.
        EXPECT_EQ(icon.pixmap(16, QIcon::Disabled).toImage(), off);
        EXPECT_EQ(icon.pixmap(16, QIcon::Normal).toImage(), on);
    }
}

TEST(Glyphs, UnderADarkPaletteTheBlackPartsTakeItsTextColour)
{
    QPalette dark;
    dark.setColor(QPalette::Window, QColor(40, 40, 40));
    dark.setColor(QPalette::WindowText, QColor(230, 230, 230));
    const struct {
        TGlyph glyph;
        QPoint inside;
        QColor light, darkened;
    } cases[] = {
        {TGlyph::Pause, {5, 8}, QColor(0, 0, 0), QColor(230, 230, 230)},
        {TGlyph::Stop, {8, 8}, QColor(0, 0, 0), QColor(230, 230, 230)},
        // Colours that are not black stay.
        {TGlyph::Play, {7, 8}, QColor(0, 192, 0), QColor(0, 192, 0)},
        {TGlyph::Eject, {8, 12}, QColor(0, 0, 255), QColor(0, 0, 255)},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(static_cast<int>(c.glyph));
        // Without a palette argument black stays black, so the same table row shows both results.
        EXPECT_EQ(DrawGlyph(c.glyph).Enabled.toImage().pixelColor(c.inside), c.light) << "the light palette's";
        EXPECT_EQ(DrawGlyph(c.glyph, dark).Enabled.toImage().pixelColor(c.inside), c.darkened);
        EXPECT_EQ(GlyphIcon(c.glyph, dark).pixmap(16, QIcon::Normal).toImage().pixelColor(c.inside), c.darkened);
    }
}

namespace {

// Runs examine on the modal widget that the next call opens, once it is up.
template <typename TDialog>
void WhenModal(std::function<void(TDialog *)> examine, bool *seen)
{
    // A zero timer fires once an event loop runs, which is the one the dialog starts. The function
    // object is copied into the timer, but seen and whatever examine refers to must live until
    // then.
    QTimer::singleShot(0, [examine, seen] {
        // Null when no modal widget is up yet or it is of another type; both cases try again after
        // 10 ms.
        auto *dialog = qobject_cast<TDialog *>(QApplication::activeModalWidget());
        if (!dialog) {
            QTimer::singleShot(10, [examine, seen] { WhenModal<TDialog>(examine, seen); });
            return;
        }
        *seen = true;
        // This has to close the dialog, or the call that opened it does not return.
        examine(dialog);
    });
}

} // namespace

TEST(RealDialogs, TheMessageBoxShowsCaptionTextIconAndOk)
{
    const struct {
        TMessageIcon icon;
        QMessageBox::Icon shown;
    } cases[] = {{TMessageIcon::Error, QMessageBox::Critical}, {TMessageIcon::Information, QMessageBox::Information}};
    for (const auto &c : cases) {
        bool seen = false;
        QString caption, text;
        QMessageBox::Icon icon = QMessageBox::NoIcon;
        QMessageBox::StandardButtons buttons;
        WhenModal<QMessageBox>([&](QMessageBox *box) {
            // Values are copied out while the box exists, since the click on Ok below ends it.
            caption = box->windowTitle();
            text = box->text();
            icon = box->icon();
            buttons = box->standardButtons();
            box->button(QMessageBox::Ok)->click();
        }, &seen);
        TWatchdog watchdog;
        // The line break, the tag and the percent sign have to arrive unchanged, neither stripped
        // nor taken as a format.
        PresentBox({"Line one\n<b>not markup</b> %s", "Caption", c.icon});
        ASSERT_TRUE(seen);
        EXPECT_EQ(caption.toStdString(), "Caption");
        EXPECT_EQ(text.toStdString(), "Line one\n<b>not markup</b> %s");
        EXPECT_EQ(icon, c.shown);
        EXPECT_EQ(buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
    }
}

TEST(RealDialogs, TheOpenDialogFiltersAndReturnsTheChoice)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString song = folder.filePath("song.mp2");
    QFile file(song);
    // The empty file has to exist, because a dialog for opening existing files does not accept a
    // missing name.
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();

    // The filter string alternates labels and patterns, split by bars, with semicolons between the
    // patterns of one label.
    TOpenDialog dialog(nullptr, "mp2, mp3|*.mp2;*.mp3|*.*|*.*", ".mp3");
    bool seen = false;
    QStringList filters;
    QString suffix;
    WhenModal<QFileDialog>([&](QFileDialog *shown) {
        filters = shown->nameFilters();
        suffix = shown->defaultSuffix();
        shown->setDirectory(folder.path());
        shown->selectFile(song);
        // QFileDialog::accept is protected, so it is called by name through the meta-object.
        QMetaObject::invokeMethod(shown, "accept");
    }, &seen);
    {
        TWatchdog watchdog;
        ASSERT_TRUE(dialog.Execute());
    }
    ASSERT_TRUE(seen);
    // Semicolons become the spaces Qt expects, and the pattern *.* becomes *, which also matches
    // names without a dot.
    EXPECT_EQ(filters, (QStringList{"mp2, mp3 (*.mp2 *.mp3)", "*.* (*)"}));
    EXPECT_EQ(suffix.toStdString(), "mp3");
    EXPECT_EQ(dialog.FileName, song);

    // Cancelled: false, and the last choice is kept.
    WhenModal<QFileDialog>([](QFileDialog *shown) { shown->reject(); }, &seen);
    {
        // A new watchdog for the second call, so that it gets its full time.
        TWatchdog watchdog;
        EXPECT_FALSE(dialog.Execute());
    }
    EXPECT_EQ(dialog.FileName, song);
}
