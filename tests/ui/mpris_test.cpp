// Each open slot as an MPRIS player, seen and driven by playerctl on the
// test's private session bus.

#include "WindowFixture.h"

#include "ui/Mpris.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusPendingCall>
#include <QProcess>

#include <algorithm>
#include <iterator>
#include <map>
#include <regex>
#include <set>
#include <sstream>

namespace {

// Opens files in a window built on fake plug-ins and drives the slots' players from outside, with
// playerctl for what a user would do and gdbus for raw calls, signals and introspection. Both run
// as child processes while the window's thread keeps its event loop going, because that same
// thread answers them. An action takes effect after its call is answered, so tests either wait for
// it or make another call, which is served afterwards. The fakes record what the plug-ins were
// told; TakeCalls empties that record, and counts start from there. Players are numbered from 1,
// slots and list entries from 0.
struct TRun {
    int Status = -1;
    std::string Out;
};

// Runs playerctl while the window's thread keeps serving the bus.
TRun Playerctl(const QStringList &args)
{
    QProcess process;
    process.start(QStringLiteral("playerctl"), args);
    if (!process.waitForStarted(5000))
        return {};
    // Polling through qWaitFor lets the window answer; a blocking wait would leave playerctl
    // without a reply until the time ran out.
    if (!QTest::qWaitFor([&] { return process.state() == QProcess::NotRunning; }, 15000)) {
        process.kill();
        process.waitForFinished(2000);
        return {};
    }
    return {process.exitCode(), process.readAllStandardOutput().trimmed().toStdString()};
}

// The number is the one in the player's name: On(2, ...) speaks to the slot that Slot(1) returns.
TRun On(int slot, QStringList args)
{
    args.prepend(QStringLiteral("--player=quintune.slot%1").arg(slot));
    return Playerctl(args);
}

} // namespace

class MprisTest : public WindowTest {
protected:
    // Keeps only the lines that begin with "quintune.", so other players on the bus do not matter.
    // A playerctl that failed to run looks like an empty list here.
    std::string Players()
    {
        const TRun run = Playerctl({"--list-all"});
        std::string quintune;
        std::istringstream lines(run.Out);
        for (std::string line; std::getline(lines, line);)
            if (line.rfind("quintune.", 0) == 0)
                quintune += (quintune.empty() ? "" : " ") + line;
        return quintune;
    }

    // A call on a slot's player, as any client makes it: playerctl itself
    // refuses what Can* says no to.
    static std::string Call(int slot, const QStringList &method)
    {
        QProcess gdbus;
        gdbus.start(QStringLiteral("gdbus"),
                    QStringList{"call", "--session", "--dest", QStringLiteral("org.mpris.MediaPlayer2.quintune.slot%1").arg(slot),
                                "--object-path", "/org/mpris/MediaPlayer2", "--method"} + method);
        if (!QTest::qWaitFor([&] { return gdbus.state() == QProcess::NotRunning; }, 5000))
            return std::string("no answer");
        // A method without a result prints "()". An error goes to the other stream, so a refused
        // call comes back as an empty string and cannot be mistaken for a success.
        return gdbus.readAllStandardOutput().trimmed().toStdString();
    }
};

TEST_F(MprisTest, EachOpenSlotIsAPlayerOfItsOwn)
{
    Start();
    EXPECT_EQ(Players(), "");
    Form->OpenFiles(0, {"/music/one.mp3", "/music/two.mp3", "/music/three.mp3"});
    EXPECT_EQ(Players(), "quintune.slot1 quintune.slot2 quintune.slot3");

    EXPECT_EQ(On(2, {"status"}).Out, "Stopped");
    // The fake stream is 1000 units long at 100 a second, which is 10 s or 10000000 microseconds,
    // the unit of mpris:length.
    EXPECT_EQ(On(2, {"metadata", "--format", "{{xesam:title}}|{{mpris:length}}|{{xesam:comment}}"}).Out,
              "two.mp3|10000000|Fake stream");

    // A slot that fails to open is empty again, and its player goes.
    Fakes()->Script(&Slot(2)->Decoder)->OpenResult = 0;
    Fakes()->Script(&Slot(2)->Decoder)->OpenErrorCode = 3;
    // Opened over three.mp3, which the slot held until now. The failure does not bring the old
    // file back, so the third player has to leave the bus.
    Form->OpenFiles(2, {"/music/bad.mp3"});
    EXPECT_EQ(Boxes.size(), 1u);
    EXPECT_EQ(Players(), "quintune.slot1 quintune.slot2");
}

TEST_F(MprisTest, PlayerctlDrivesTheSlotAsTheButtonsWould)
{
    Start();
    Form->OpenFiles(0, {"/music/one.mp3", "/music/two.mp3"});
    TPlaybackSlot *slot = Slot(1);
    Fakes()->TakeCalls();

    EXPECT_EQ(On(2, {"play-pause"}).Status, 0);
    // playerctl can end before the slot has acted, so the start of the run is waited for rather
    // than expected at once.
    ASSERT_TRUE(Fakes()->WaitForCall("PlayStream", &slot->Output));
    EXPECT_EQ(SeeksOf(slot), std::vector<int32_t>{0}) << "StartPlayback";
    EXPECT_EQ(On(2, {"status"}).Out, "Playing");
    EXPECT_EQ(States(), "stopped playing empty empty empty");
    // Driving the second player must not select its slot: the buttons still belong to the first,
    // which is stopped and so offers Play but neither Pause nor Stop.
    EXPECT_EQ(Enabled(), "Open Play About") << "the selected first slot's buttons";

    EXPECT_EQ(On(2, {"play"}).Status, 0);
    // The record has not been emptied since the first play, so the one seek to 0 is still there,
    // and a second start would have added another.
    EXPECT_EQ(SeeksOf(slot).size(), 1u) << "Play on a playing slot does nothing";

    EXPECT_EQ(On(2, {"play-pause"}).Status, 0);
    EXPECT_EQ(CallsOf("PauseStream", &slot->Output).size(), 1u);
    EXPECT_EQ(On(2, {"status"}).Out, "Paused");
    EXPECT_EQ(On(2, {"play-pause"}).Status, 0);
    EXPECT_EQ(CallsOf("ResumeStream", &slot->Output).size(), 1u);
    EXPECT_EQ(On(2, {"status"}).Out, "Playing");

    // 250 units at 100 a second are 2.5 s. The "0" put after playerctl's answer leaves a decimal
    // number's value alone, but turns an empty answer into 0, so that the test fails on the
    // comparison instead of on an exception from stod.
    SetFakePosition(slot, 250);
    // playerctl adds the time since it read the position of what plays.
    EXPECT_NEAR(std::stod(On(2, {"position"}).Out + "0"), 2.5, 0.5);
    EXPECT_EQ(On(2, {"position", "7"}).Status, 0);
    EXPECT_EQ(SeeksOf(slot).back(), 700);
    // The fake's position is set by hand and does not follow the seek to 700. The step back of 1 s
    // is taken from it: 700 less 100 is 600.
    SetFakePosition(slot, 700);
    EXPECT_EQ(On(2, {"position", "1-"}).Status, 0);
    EXPECT_EQ(SeeksOf(slot).back(), 600) << "a second back from where it is";

    // After a stop Paused stays set while the next run plays: a pause must
    // still pause what is heard.
    EXPECT_EQ(On(2, {"pause"}).Status, 0);
    EXPECT_EQ(On(2, {"status"}).Out, "Paused");
    EXPECT_EQ(On(2, {"stop"}).Status, 0);
    EXPECT_EQ(On(2, {"status"}).Out, "Stopped");
    // This is the state the rest of the test depends on: the slot is stopped, yet its Paused flag
    // is still set when the next run starts.
    EXPECT_TRUE(slot->Paused);
    EXPECT_EQ(On(2, {"play"}).Status, 0);
    EXPECT_EQ(On(2, {"status"}).Out, "Playing");
    // Leaves only the calls of the pause that follows to be counted.
    Fakes()->TakeCalls();
    EXPECT_EQ(On(2, {"pause"}).Status, 0);
    EXPECT_EQ(On(2, {"status"}).Out, "Paused");
    // Paused was set: the first toggle resumes, the second pauses.
    EXPECT_EQ(CallsOf("ResumeStream", &slot->Output).size(), 1u);
    EXPECT_EQ(CallsOf("PauseStream", &slot->Output).size(), 1u);
    EXPECT_EQ(States(), "stopped paused empty empty empty");
}

TEST_F(MprisTest, NothingStartsWhileASlotOperationWaits)
{
    Start();
    Form->OpenFiles(0, {"/music/one.mp3", "/music/two.mp3"});
    PlayEntry(0);
    TPlaybackSlot *slot = Slot(0);
    // Makes the run end in an error, so that the stop below brings up a box, and the handler runs
    // while that stop is still under way.
    Fakes()->Script(&slot->Output)->PlayErrorCode = 9;
    Fakes()->Script(&slot->Output)->ErrorText = "Device lost";
    Fakes()->TakeCalls();
    std::vector<std::string> operationsInBox;
    OnBox = [&](const TSlotUi::TBox &) {
        // The number of calls recorded so far marks where the box's own calls begin. The record is
        // only peeked at, not emptied.
        const size_t before = Fakes()->PeekCalls().size();
        On(2, {"play"});
        On(1, {"position", "3"});
        const auto calls = Fakes()->PeekCalls();
        // Calls whose names begin with "Get" only read from a plug-in and may come while the box
        // is open; the rest would be an operation that started too early.
        for (size_t i = before; i < calls.size(); ++i)
            if (calls[i].Entry.rfind("Get", 0) != 0)
                operationsInBox.push_back(calls[i].Entry);
    };
    {
        TWatchdog watchdog;
        Form->Stop->click();
    }
    ASSERT_EQ(Boxes.size(), 1u);
    // front() is safe to write here because the message is built only when the check fails, and
    // then the list has an entry.
    EXPECT_TRUE(operationsInBox.empty()) << operationsInBox.front();
    EXPECT_FALSE(IsPlaying(Slot(1)));
}

TEST_F(MprisTest, WatchersHearOfEachChangeWithoutAsking)
{
    Start();
    Form->OpenFiles(0, {"/music/one.mp3"});
    QProcess follow;
    follow.start(QStringLiteral("playerctl"), {"--player=quintune.slot1", "--follow", "status"});
    ASSERT_TRUE(follow.waitForStarted(5000));
    std::string heard;
    // Gathers the output over all calls and looks for the word with its line end, so a line that
    // has come only in part does not count. The search covers everything heard so far, which works
    // because each of the three words is waited for once.
    const auto hears = [&](const std::string &line) {
        return QTest::qWaitFor([&] {
            heard += follow.readAllStandardOutput().toStdString();
            return heard.find(line + "\n") != std::string::npos;
        }, 10000);
    };
    EXPECT_TRUE(hears("Stopped")) << heard;
    Form->Play->click(); // the window's own button
    EXPECT_TRUE(hears("Playing")) << heard;
    Form->Pause->click();
    EXPECT_TRUE(hears("Paused")) << heard;
    // With --follow playerctl does not end by itself.
    follow.kill();
    follow.waitForFinished(5000);
}

// A stop whose run ends in an error brings up a box; the player's caller
// has its answer before that, and while the box is open the player offers
// nothing and does nothing.
TEST_F(MprisTest, NoCallWaitsOnABox)
{
    Start();
    Form->OpenFiles(0, {"/music/one.mp3"});
    PlayEntry(0);
    TPlaybackSlot *slot = Slot(0);
    Fakes()->Script(&slot->Output)->PlayErrorCode = 9;
    Fakes()->Script(&slot->Output)->ErrorText = "Device lost";

    // The player's own calls, as any client makes them: playerctl itself
    // refuses what Can* says no to.
    const auto call = [](const QStringList &method) {
        QProcess gdbus;
        gdbus.start(QStringLiteral("gdbus"), QStringList{"call", "--session", "--dest",
                                                         "org.mpris.MediaPlayer2.quintune.slot1", "--object-path",
                                                         "/org/mpris/MediaPlayer2", "--method"} + method);
        if (!QTest::qWaitFor([&] { return gdbus.state() == QProcess::NotRunning; }, 5000))
            return std::string("no answer");
        return gdbus.readAllStandardOutput().trimmed().toStdString();
    };
    QProcess stop;
    bool answeredFirst = false;
    std::string canPlay, play;
    size_t runsInBox = 0;
    // Everything in here happens while the box is open. That playerctl ends within this wait shows
    // that its answer did not depend on the box being closed.
    OnBox = [&](const TSlotUi::TBox &) {
        answeredFirst = QTest::qWaitFor([&] { return stop.state() == QProcess::NotRunning; }, 5000);
        canPlay = call({"org.freedesktop.DBus.Properties.Get", "org.mpris.MediaPlayer2.Player", "CanPlay"});
        // Counted before the call, since PlayEntry has already recorded a run of its own; only
        // what the Play in the box adds matters.
        const size_t before = CallsOf("PlayStream", &slot->Output).size();
        play = call({"org.mpris.MediaPlayer2.Player.Play"});
        QTest::qWait(0); // a queued action would run here
        runsInBox = CallsOf("PlayStream", &slot->Output).size() - before;
    };
    // Started directly and not through On, because the box handler has to watch this very process
    // while the test waits below.
    stop.start(QStringLiteral("playerctl"), {"--player=quintune.slot1", "stop"});
    ASSERT_TRUE(stop.waitForStarted(5000));
    // The stop is carried out in this wait's event loop, so the box and its handler run inside it.
    ASSERT_TRUE(QTest::qWaitFor([&] { return Boxes.size() == 1; }, 10000));
    stop.waitForFinished(5000);

    EXPECT_TRUE(answeredFirst) << "playerctl stop waited for the box";
    EXPECT_EQ(stop.exitCode(), 0);
    // A property read answers with a tuple holding one variant, which gdbus prints as
    // "(<false>,)".
    EXPECT_EQ(canPlay, "(<false>,)");
    EXPECT_EQ(play, "()") << "answered at once";
    EXPECT_EQ(runsInBox, 0u) << "a play while the box was open";
    EXPECT_FALSE(IsPlaying(slot));
}

TEST_F(MprisTest, RaiseBringsTheWindowForward)
{
    Start();
    Form->OpenFiles(0, {"/music/one.mp3"});
    QWidget other;
    other.resize(200, 100);
    other.show();
    other.activateWindow();
    // The window must have lost the focus first, or its being active at the end would say nothing
    // about Raise.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&other));
    const auto call = [](const QStringList &method) {
        QProcess gdbus;
        gdbus.start(QStringLiteral("gdbus"), QStringList{"call", "--session", "--dest",
                                                         "org.mpris.MediaPlayer2.quintune.slot1", "--object-path",
                                                         "/org/mpris/MediaPlayer2", "--method"} + method);
        if (!QTest::qWaitFor([&] { return gdbus.state() == QProcess::NotRunning; }, 5000))
            return std::string("no answer");
        return gdbus.readAllStandardOutput().trimmed().toStdString();
    };
    EXPECT_EQ(call({"org.freedesktop.DBus.Properties.Get", "org.mpris.MediaPlayer2", "CanRaise"}), "(<true>,)");
    EXPECT_EQ(call({"org.mpris.MediaPlayer2.Raise"}), "()");
    EXPECT_TRUE(QTest::qWaitForWindowActive(Form.get()));
}

// A start beside the one that owns the program's name.
TEST_F(MprisTest, AnotherInstancesPlayersCarryItsProcessId)
{
    // Set before the window starts and opens files, since it decides the names the players get on
    // the bus.
    NamePlayersByInstance(4242);
    Start();
    Form->OpenFiles(0, {"/music/one.mp3", "/music/two.mp3"});
    EXPECT_EQ(Players(), "quintune.slot1.instance4242 quintune.slot2.instance4242");
    EXPECT_EQ(Playerctl({"--player=quintune.slot2.instance4242", "metadata", "xesam:title"}).Out, "two.mp3");
    Form.reset();
    // The setting outlives the window, so it is put back to 0, which also checks that the next
    // window's players have the plain names again.
    NamePlayersByInstance(0);
    Start();
    Form->OpenFiles(0, {"/music/one.mp3"});
    EXPECT_EQ(Players(), "quintune.slot1");
}

// Volume is the Volume bar of the player's slot, both ways: 1.0 at the top,
// 0.0 at the bottom (-50 dB), linear in its position.
TEST_F(MprisTest, VolumeIsTheSlotsVolumeBarBothWays)
{
    Start();
    Form->OpenFiles(0, {"/music/one.mp3", "/music/two.mp3"});
    const struct {
        int slot;
        const char *set;
        // The bar counts down from the top in hundredths of a decibel, 0 to 5000, so its place is
        // 5000 * (1 - volume): 0.5 gives 2500 and 0.25 gives 3750. 1.7 is first cut to 1.0 and
        // gives 0.
        int32_t bar;
        const char *reads;
    } cases[] = {
        {1, "0.5", 2500, "0.500000"},
        {1, "0", 5000, "0.000000"},
        {2, "0.25", 3750, "0.250000"}, // not the selected slot: its own
        {1, "1.7", 0, "1.000000"},     // beyond the ends: the ends
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string("slot ") + std::to_string(c.slot) + " volume " + c.set);
        TPlaybackSlot *slot = Slot(c.slot - 1);
        Fakes()->TakeCalls();
        EXPECT_EQ(On(c.slot, {"volume", c.set}).Status, 0);
        ASSERT_TRUE(QTest::qWaitFor([&] { return slot->StoredVolume == c.bar; }, 5000)) << slot->StoredVolume;
        const auto calls = CallsOf("SetVolume", &slot->Output);
        ASSERT_FALSE(calls.empty());
        // The output takes the level below full volume as a negative number, so 2500 on the bar is
        // sent as -2500.
        EXPECT_EQ(calls.back().Arg1, -c.bar) << "heard";
        EXPECT_EQ(On(c.slot, {"volume"}).Out, c.reads);
        // The window has one bar, showing the selected slot. A change to the second player's
        // volume must not be looked for there.
        if (c.slot == 1) {
            EXPECT_EQ(Form->Volume->Position(), c.bar) << "the selected slot's bar shows it";
        }
    }
    EXPECT_EQ(Slot(1)->StoredVolume, 3750) << "the other slot keeps its own";
    // And the bar moved by the user is what the player reads.
    QTest::keyClick(Form->Volume, Qt::Key_PageDown);
    // The last case left the first slot's bar at 0. Page Down moves it by 1000, and 1 - 1000 /
    // 5000 is 0.8.
    EXPECT_EQ(On(1, {"volume"}).Out, "0.800000");
}

// A slot whose output did not stop is given up: its player stays, showing
// the file it held, and offers nothing ever again.
TEST_F(MprisTest, ASlotGivenUpOffersNothing)
{
    Start();
    Form->OpenFiles(0, {"/music/one.mp3", "/music/two.mp3"});
    TPlaybackSlot *stuck = Slot(0);
    // Set before the slot plays, so that this run is the one that does not stop.
    Fakes()->Script(&stuck->Output)->Fault = "hang-play";
    PlayEntry(0);
    EXPECT_EQ(On(1, {"stop"}).Status, 0);
    // The stop has long been answered when this box comes: it appears only after the slot has
    // given up on its output.
    ASSERT_TRUE(QTest::qWaitFor([&] { return Boxes.size() == 1; }, 10000));
    EXPECT_EQ(Boxes[0].Text, "Fake output does not stop playing; the slot is closed");

    EXPECT_EQ(Players(), "quintune.slot1 quintune.slot2");
    for (const char *can : {"CanPlay", "CanPause", "CanSeek"}) {
        SCOPED_TRACE(can);
        EXPECT_EQ(Call(1, {"org.freedesktop.DBus.Properties.Get", "org.mpris.MediaPlayer2.Player", can}), "(<false>,)");
    }
    // Giving up one slot must not take anything from the other.
    EXPECT_EQ(Call(2, {"org.freedesktop.DBus.Properties.Get", "org.mpris.MediaPlayer2.Player", "CanPlay"}), "(<true>,)");
    EXPECT_EQ(On(1, {"status"}).Out, "Stopped");
    const std::string metadata = Call(1, {"org.freedesktop.DBus.Properties.Get", "org.mpris.MediaPlayer2.Player", "Metadata"});
    EXPECT_NE(metadata.find("'xesam:title': <'one.mp3'>"), std::string::npos) << metadata;
    Fakes()->TakeCalls();
    // Both calls are still answered as if accepted. That they did nothing shows only in the
    // output's record, checked below once queued actions have had their turn.
    EXPECT_EQ(Call(1, {"org.mpris.MediaPlayer2.Player.Play"}), "()");
    EXPECT_EQ(Call(1, {"org.mpris.MediaPlayer2.Player.Seek", "1000000"}), "()");
    QTest::qWait(0); // a queued action would run here
    EXPECT_TRUE(CallsOf("SetPosition", &stuck->Output).empty());
    CloseAndRelease(stuck);
}

// After pausing them all, one play for all players resumes every one,
// where it was.
TEST_F(MprisTest, PlayResumesEveryPausedPlayer)
{
    Start();
    Form->OpenFiles(0, {"/music/one.mp3", "/music/two.mp3"});
    PlayEntry(0);
    PlayEntry(1);
    EXPECT_EQ(Playerctl({"--all-players", "pause"}).Status, 0);
    // Both must really be paused before the record is emptied, or the single resume expected of
    // each slot would have no meaning.
    ASSERT_EQ(On(1, {"status"}).Out, "Paused");
    ASSERT_EQ(On(2, {"status"}).Out, "Paused");
    Fakes()->TakeCalls();
    EXPECT_EQ(Playerctl({"--all-players", "play"}).Status, 0);
    for (int slot : {1, 2}) {
        SCOPED_TRACE(slot);
        EXPECT_EQ(On(slot, {"status"}).Out, "Playing");
        EXPECT_EQ(CallsOf("ResumeStream", &Slot(slot - 1)->Output).size(), 1u);
        // A start from the beginning seeks to 0 first, as the play-pause test shows. No seek
        // therefore means that the run went on from where it was paused.
        EXPECT_TRUE(SeeksOf(Slot(slot - 1)).empty()) << "resumed, not started again";
    }
    EXPECT_EQ(States(), "playing playing empty empty empty");
    EXPECT_EQ(Enabled(), "Pause Stop About");
}

namespace {

// What gdbus monitor prints of one player, as it comes.
class TMonitor {
public:
    explicit TMonitor(int slot)
    {
        Process.start(QStringLiteral("gdbus"), {"monitor", "--session", "--dest",
                                               QStringLiteral("org.mpris.MediaPlayer2.quintune.slot%1").arg(slot)});
        // Signals sent before gdbus has subscribed are lost to it, so the constructor waits for
        // its first line. A constructor cannot fail a test by itself; the result is left in
        // Started, which callers assert before they act.
        Started = Process.waitForStarted(5000)
            && QTest::qWaitFor([&] { return Read().find("Monitoring signals") != std::string::npos; }, 10000);
    }
    ~TMonitor()
    {
        Process.kill();
        Process.waitForFinished(5000);
    }

    // Returns everything printed since the start, not only what is new, which makes it fit for
    // failure messages as well as for searches.
    const std::string &Read()
    {
        Out += Process.readAllStandardOutput().toStdString();
        return Out;
    }

    // Waits for text after the part already taken by an earlier wait.
    bool WaitFor(const std::string &text, int millis = 10000)
    {
        // The search begins where the last successful wait ended, and a match takes all text up to
        // its end, including anything skipped on the way. Texts must therefore be waited for in
        // the order they are printed. A wait that fails takes nothing.
        const bool found = QTest::qWaitFor([&] { return Read().find(text, Taken) != std::string::npos; }, millis);
        if (found)
            Taken = Out.find(text, Taken) + text.size();
        return found;
    }

    // What came after the part taken, and takes it.
    std::string Rest()
    {
        // Reads first, so that output which has arrived but was not yet fetched counts as taken
        // too. Called before a step, it keeps older signals from being mistaken for that step's.
        Read();
        const std::string rest = Out.substr(std::min(Taken, Out.size()));
        Taken = Out.size();
        return rest;
    }

    bool Started = false;

private:
    QProcess Process;
    std::string Out;
    // An offset into Out, which only grows; text before it is not searched again.
    size_t Taken = 0;
};

} // namespace

// Seeked after every seek, wherever it came from, with where it went.
TEST_F(MprisTest, EverySeekIsSeekedOnTheBus)
{
    Start();
    Form->OpenFiles(0, {"/music/one.mp3"}); // 1000 units at 100 a second
    PlayEntry(0);
    TMonitor monitor(1);
    ASSERT_TRUE(monitor.Started) << monitor.Read();
    TPlaybackSlot *slot = Slot(0);
    TTrackBar *bar = Form->TrackBar;
    const struct {
        const char *label;
        // Each seek reaches the slot by another way. The test does not work out the target itself
        // but takes it from what the output was told, so the exact place of the click does not
        // matter.
        std::function<void()> seek;
    } cases[] = {
        {"a click on the seek bar", [&] {
             const QPoint at(bar->width() * 3 / 4, bar->height() / 2);
             QTest::mousePress(bar, Qt::LeftButton, {}, at);
             QTest::mouseRelease(bar, Qt::LeftButton, {}, at);
         }},
        {"a key on the seek bar, after the wait", [&] {
             // The key's seek is held back by a timer, so the step ends only when that timer is
             // off. The ASSERT leaves just this lambda, not the test.
             QTest::keyClick(bar, Qt::Key_Home);
             ASSERT_TRUE(QTest::qWaitFor([&] { return !Form->TrackBarWait->Enabled(); }, 5000));
         }},
        {"the bus: to a place", [&] { EXPECT_EQ(On(1, {"position", "4"}).Status, 0); }},
        {"the bus: by an offset", [&] { EXPECT_EQ(On(1, {"position", "1+"}).Status, 0); }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        Fakes()->TakeCalls();
        c.seek();
        ASSERT_TRUE(QTest::qWaitFor([&] { return !SeeksOf(slot).empty(); }, 5000));
        const int32_t to = SeeksOf(slot).back();
        // One unit is a hundredth of a second, or 10000 microseconds: the step to 4 s seeks to 400
        // and must be told as 4000000.
        const std::string seeked = "org.mpris.MediaPlayer2.Player.Seeked (int64 " + std::to_string(to * 10000) + ",)";
        EXPECT_TRUE(monitor.WaitFor(seeked)) << seeked << " in\n" << monitor.Read();
        // The fake does not move with a seek. Without this the last case would not start from 400,
        // and its offset of 1 s would not lead to 500.
        SetFakePosition(slot, to);
    }
    // A play starts from the start, wherever the slot stood: a jump too.
    Form->Stop->click();
    // Takes what the stop and the steps before it printed, so that the Seeked to 0 found next can
    // only come from the new play.
    monitor.Rest();
    Form->Play->click();
    EXPECT_TRUE(monitor.WaitFor("org.mpris.MediaPlayer2.Player.Seeked (int64 0,)")) << monitor.Read();
    // A pause, a resume and a stop move nothing.
    Form->Pause->click();
    Form->Pause->click();
    Form->Stop->click();
    // Besides the status, this runs the event loop and makes a round trip over the bus after the
    // three clicks, so that a Seeked they caused can get out before the monitor's output is
    // searched.
    EXPECT_EQ(On(1, {"status"}).Out, "Stopped");
    EXPECT_EQ(monitor.Rest().find("Seeked"), std::string::npos);
}

namespace {

// The properties of an interface as a client reads them, without blocking
// the window's thread, which serves the call.
QVariantMap ReadAll(int slot, const QString &interface)
{
    QDBusMessage get = QDBusMessage::createMethodCall(QStringLiteral("org.mpris.MediaPlayer2.quintune.slot%1").arg(slot),
                                                      QStringLiteral("/org/mpris/MediaPlayer2"),
                                                      QStringLiteral("org.freedesktop.DBus.Properties"),
                                                      QStringLiteral("GetAll"));
    get << interface;
    QDBusPendingCall call = QDBusConnection::sessionBus().asyncCall(get);
    // A failed or late call gives an empty map, which the caller tells from a real answer because
    // a player has properties.
    if (!QTest::qWaitFor([&] { return call.isFinished(); }, 10000) || call.isError())
        return {};
    QVariantMap values = qdbus_cast<QVariantMap>(call.reply().arguments().value(0));
    // A nested map (Metadata) arrives marshalled; compared, it must be values.
    for (auto it = values.begin(); it != values.end(); ++it)
        if (it.value().canConvert<QDBusArgument>())
            it.value() = qdbus_cast<QVariantMap>(it.value().value<QDBusArgument>());
    return values;
}

} // namespace

// Whatever a step changes among a player's properties (Position aside) is
// told in PropertiesChanged, with its new value: compared with what GetAll
// reads before and after each step.
TEST_F(MprisTest, EveryPropertyThatChangesIsToldOnTheBus)
{
    Start();
    Form->OpenFiles(0, {"/music/one.mp3"});
    TMonitor monitor(1);
    ASSERT_TRUE(monitor.Started) << monitor.Read();
    TPlaybackSlot *slot = Slot(0);
    // Set from inside the box handler, since a failed wait there would otherwise leave no trace in
    // the test.
    bool boxChecked = false;
    const struct {
        const char *label;
        std::function<void()> act;
        // A lower bound, not the whole list: these must differ before the step counts as done, and
        // whatever else differs is checked as well. The box step names nothing, because what the
        // box takes away is back when it closes and a comparison of before and after does not show
        // it.
        std::vector<std::string> expected; // among the changed, at least
    } steps[] = {
        {"Play", [&] { Form->Play->click(); }, {"PlaybackStatus"}},
        {"Pause from the bus", [&] { EXPECT_EQ(On(1, {"pause"}).Status, 0); }, {"PlaybackStatus"}},
        {"the volume bar", [&] { QTest::keyClick(Form->Volume, Qt::Key_PageDown); }, {"Volume"}},
        {"the volume from the bus", [&] { EXPECT_EQ(On(1, {"volume", "0.3"}).Status, 0); }, {"Volume"}},
        {"another file", [&] { Form->OpenFiles(0, {"/music/two.mp3"}); }, {"Metadata", "PlaybackStatus"}},
        {"a box open: nothing can be done meanwhile, and then again", [&] {
             PlayEntry(0);
             // The error is scripted once the slot plays and taken back after the stop, and the
             // handler is removed with it, so nothing of this step stays behind.
             Fakes()->Script(&slot->Output)->PlayErrorCode = 9;
             OnBox = [&](const TSlotUi::TBox &) {
                 boxChecked = monitor.WaitFor("'CanPlay': <false>");
             };
             Form->Stop->click();
             OnBox = nullptr;
             Fakes()->Script(&slot->Output)->PlayErrorCode = 0;
         }, {}},
    };
    const QString player = QStringLiteral("org.mpris.MediaPlayer2.Player");
    for (const auto &step : steps) {
        SCOPED_TRACE(step.label);
        QVariantMap before = ReadAll(1, player);
        ASSERT_FALSE(before.isEmpty());
        // Drops the signals of earlier steps, or an old message with the same property could pass
        // for this step's.
        monitor.Rest();
        step.act();
        QVariantMap after;
        QStringList changed;
        // The last of a step's changes may come with the next tick.
        ASSERT_TRUE(QTest::qWaitFor([&] {
            after = ReadAll(1, player);
            // The condition may run several times, and each pass compares a fresh reading with the
            // one from before the step.
            changed.clear();
            for (auto it = after.begin(); it != after.end(); ++it)
                if (it.key() != "Position" && before.value(it.key()) != it.value())
                    changed.push_back(it.key());
            for (const std::string &name : step.expected)
                if (!changed.contains(QString::fromStdString(name)))
                    return false;
            return true;
        }, 5000)) << changed.join(' ').toStdString();
        for (const QString &name : changed) {
            SCOPED_TRACE(name.toStdString());
            // Builds the text as the monitor prints it, such as "'PlaybackStatus': <'Paused'>".
            // Only booleans and strings are matched with their value; for other types, such as
            // Volume and Metadata, the name with an opening bracket is enough.
            std::string told = "'" + name.toStdString() + "': <";
            const QVariant value = after.value(name);
            if (value.typeId() == QMetaType::Bool)
                told += value.toBool() ? "true>" : "false>";
            else if (value.typeId() == QMetaType::QString)
                told += "'" + value.toString().toStdString() + "'>";
            EXPECT_TRUE(monitor.WaitFor(told)) << "in\n" << monitor.Read();
        }
    }
    EXPECT_TRUE(boxChecked) << "CanPlay did not turn false while the box was open";
    // Looks past the false that the handler took. This needs the box step to stay last, as a later
    // step would begin by taking the rest of the output.
    EXPECT_TRUE(monitor.WaitFor("'CanPlay': <true>")) << "and back once it was closed";
}

namespace {

// One interface as gdbus introspect prints it: "method Name(types)",
// "signal Name(types)", "property access type Name", one line each.
std::map<std::string, std::set<std::string>> Introspect(int slot)
{
    QProcess gdbus;
    gdbus.start(QStringLiteral("gdbus"), {"introspect", "--session", "--dest",
                                         QStringLiteral("org.mpris.MediaPlayer2.quintune.slot%1").arg(slot),
                                         "--object-path", "/org/mpris/MediaPlayer2"});
    if (!QTest::qWaitFor([&] { return gdbus.state() == QProcess::NotRunning; }, 10000))
        return {};
    std::map<std::string, std::set<std::string>> interfaces;
    std::istringstream lines(gdbus.readAllStandardOutput().toStdString());
    // The three patterns follow gdbus's layout. A property line such as "readonly s PlaybackStatus
    // = 'Stopped';" yields access, type and name, and its current value is dropped. An argument
    // such as "in  x Offset" yields only its type.
    const std::regex interfaceLine(R"(^\s*interface (\S+) \{)");
    const std::regex propertyLine(R"(^\s*(readonly|readwrite|writeonly) (\S+) (\w+)( = .*)?;$)");
    const std::regex argument(R"((?:(?:in|out)\s+)?(\S+) \w+)");
    // The interface and section hold for the lines that follow them. Pending collects a method or
    // signal whose arguments are spread over several lines, until the semicolon that ends it.
    std::string interface, section, pending;
    for (std::string line; std::getline(lines, line);) {
        std::smatch match;
        if (std::regex_search(line, match, interfaceLine)) {
            interface = match[1];
            continue;
        }
        // On a blank line find_first_not_of finds nothing, and substr would throw for such a
        // start; the smaller of the two makes it an empty string instead.
        const std::string trimmed = line.substr(std::min(line.find_first_not_of(' '), line.size()));
        if (trimmed.empty() || trimmed[0] == '@' || trimmed[0] == '}' || trimmed.rfind("node ", 0) == 0)
            continue;
        if (trimmed == "methods:" || trimmed == "signals:" || trimmed == "properties:") {
            // Cuts the colon and the letter before it: "methods:" becomes "method" and "signals:"
            // becomes "signal", while "properties:" becomes the "propertie" compared below.
            section = trimmed.substr(0, trimmed.size() - 2);
            continue;
        }
        if (section == "propertie" && std::regex_match(trimmed, match, propertyLine)) {
            interfaces[interface].insert("property " + match[1].str() + " " + match[2].str() + " " + match[3].str());
            continue;
        }
        pending += trimmed;
        if (pending.back() != ';')
            continue;
        // Name(in  t name, ...); as Name(t,...)
        const std::string name = pending.substr(0, pending.find('('));
        // What lies between the first opening and the last closing bracket. "SetPosition(in  o
        // a,in  x b);" has the name SetPosition and the arguments "in  o a,in  x b", whose types
        // join to "o,x", and the entry is "method SetPosition(o,x)".
        const std::string args = pending.substr(name.size() + 1, pending.rfind(')') - name.size() - 1);
        std::string types;
        for (auto it = std::sregex_iterator(args.begin(), args.end(), argument); it != std::sregex_iterator(); ++it)
            types += (types.empty() ? "" : ",") + (*it)[1].str();
        interfaces[interface].insert((section == "method" ? "method " : "signal ") + name + "(" + types + ")");
        pending.clear();
    }
    return interfaces;
}

} // namespace

// The two interfaces of MPRIS 2.2, member by member: every method with its
// arguments, every signal, every property with its type and access. The
// optional members we leave out (Fullscreen, CanSetFullscreen, LoopStatus,
// Shuffle) must then be absent, and nothing else is there.
TEST_F(MprisTest, TheInterfacesAreMpris22)
{
    Start();
    Form->OpenFiles(0, {"/music/one.mp3"});
    // Written in the form Introspect returns. Argument names are left out of it, so only types,
    // order and access are held to the interface. Interfaces other than these two are not looked
    // at.
    const std::map<std::string, std::set<std::string>> expected = {
        {"org.mpris.MediaPlayer2",
         {"method Raise()", "method Quit()", "property readonly b CanQuit", "property readonly b CanRaise",
          "property readonly b HasTrackList", "property readonly s Identity", "property readonly s DesktopEntry",
          "property readonly as SupportedUriSchemes", "property readonly as SupportedMimeTypes"}},
        {"org.mpris.MediaPlayer2.Player",
         {"method Next()", "method Previous()", "method Pause()", "method PlayPause()", "method Stop()",
          "method Play()", "method Seek(x)", "method SetPosition(o,x)", "method OpenUri(s)", "signal Seeked(x)",
          "property readonly s PlaybackStatus", "property readwrite d Rate", "property readonly a{sv} Metadata",
          "property readwrite d Volume", "property readonly x Position", "property readonly d MinimumRate",
          "property readonly d MaximumRate", "property readonly b CanGoNext", "property readonly b CanGoPrevious",
          "property readonly b CanPlay", "property readonly b CanPause", "property readonly b CanSeek",
          "property readonly b CanControl"}},
    };
    const auto found = Introspect(1);
    for (const auto &[interface, members] : expected) {
        SCOPED_TRACE(interface);
        // Must hold before the calls of at() below, which throw for an interface that is not
        // there.
        ASSERT_TRUE(found.count(interface));
        std::vector<std::string> missing, extra;
        // set_difference needs both ranges sorted, which std::set provides. Taken both ways, it
        // separates members that are absent from members that should not be there.
        std::set_difference(members.begin(), members.end(), found.at(interface).begin(), found.at(interface).end(),
                            std::back_inserter(missing));
        std::set_difference(found.at(interface).begin(), found.at(interface).end(), members.begin(), members.end(),
                            std::back_inserter(extra));
        // Compared with an empty list rather than tested with empty(), so that a failure prints
        // the members concerned.
        EXPECT_EQ(missing, std::vector<std::string>{});
        EXPECT_EQ(extra, std::vector<std::string>{});
    }
}

// What each method does to the slot, and what it must leave alone, called
// as any client calls it.
TEST_F(MprisTest, EachMethodDoesWhatTheInterfaceSays)
{
    Start();
    Form->OpenFiles(0, {"/music/one.mp3"}); // 10 s
    TPlaybackSlot *slot = Slot(0);
    const QString player = QStringLiteral("org.mpris.MediaPlayer2.Player.");
    // After "--", gdbus takes a negative number for an argument.
    const auto method = [&](const char *name, QStringList args = {}) {
        args.prepend("--");
        args.prepend(player + name);
        return [args] { return Call(1, args); };
    };
    const auto set = [](const char *property, const char *value) {
        return [=] {
            return Call(1, {"org.freedesktop.DBus.Properties.Set", "org.mpris.MediaPlayer2.Player", property, value});
        };
    };
    // The path names the slot and counts the files opened in it: the first file of slot 1 is
    // track1, the next one track2.
    const QString track = QStringLiteral("/org/quintune/Quintune/slot1/track1");
    // The steps form one sequence, each starting in the state the one before has left, so they
    // cannot be reordered or taken out singly. The seeks, pauses and resumes are exact: an empty
    // list or a 0 means that the step must not touch the output in that way.
    const struct {
        const char *label;
        std::function<std::string()> call;
        const char *status;
        std::vector<int32_t> seeks; // SetPosition on the output
        size_t pauses, resumes;
    } steps[] = {
        {"Play, stopped: from the start", method("Play"), "Playing", {0}, 0, 0},
        {"Play, playing: nothing", method("Play"), "Playing", {}, 0, 0},
        {"Pause", method("Pause"), "Paused", {}, 1, 0},
        {"Pause, paused: nothing", method("Pause"), "Paused", {}, 0, 0},
        {"Play, paused: resumes", method("Play"), "Playing", {}, 0, 1},
        {"PlayPause, playing: pauses", method("PlayPause"), "Paused", {}, 1, 0},
        {"PlayPause, paused: resumes", method("PlayPause"), "Playing", {}, 0, 1},
        {"Seek on by 2 s", method("Seek", {"2000000"}), "Playing", {500}, 0, 0},
        {"Seek back by 5 s: the start", method("Seek", {"-5000000"}), "Playing", {0}, 0, 0},
        {"Seek past the end: nothing (no next track)", method("Seek", {"8000000"}), "Playing", {}, 0, 0},
        {"SetPosition to 6 s", method("SetPosition", {track, "6000000"}), "Playing", {600}, 0, 0},
        {"SetPosition of another slot's track: nothing",
         method("SetPosition", {"/org/quintune/Quintune/slot2/track1", "1000000"}), "Playing", {}, 0, 0},
        {"SetPosition below 0: nothing", method("SetPosition", {track, "-1"}), "Playing", {}, 0, 0},
        {"SetPosition beyond the length: nothing", method("SetPosition", {track, "10000001"}), "Playing", {}, 0, 0},
        {"Next: nothing", method("Next"), "Playing", {}, 0, 0},
        {"Previous: nothing", method("Previous"), "Playing", {}, 0, 0},
        {"OpenUri, no scheme offered: nothing", method("OpenUri", {"file:///music/two.mp3"}), "Playing", {}, 0, 0},
        {"Rate 1: nothing", set("Rate", "<1.0>"), "Playing", {}, 0, 0},
        {"Rate 0: as Pause", set("Rate", "<0.0>"), "Paused", {}, 1, 0},
        {"Stop", method("Stop"), "Stopped", {}, 0, 0},
        {"Stop, stopped: nothing", method("Stop"), "Stopped", {}, 0, 0},
        {"Pause, stopped: nothing", method("Pause"), "Stopped", {}, 0, 0},
        {"PlayPause, stopped: plays from the start", method("PlayPause"), "Playing", {0}, 0, 0},
        {"Quit, which cannot: nothing", [] { return Call(1, {"org.mpris.MediaPlayer2.Quit"}); }, "Playing", {}, 0, 0},
    };
    for (const auto &step : steps) {
        SCOPED_TRACE(step.label);
        // Each step starts at 300, which is 3 s. Seek by 2 s gives 500; 5 s back would be below
        // the start and gives 0; 8 s on would be 11 s, beyond the 10 s of the stream, and is left
        // undone.
        SetFakePosition(slot, 300);
        Fakes()->TakeCalls();
        const std::string answer = step.call();
        // Steps that do nothing are answered just like the others, so the difference can be seen
        // only in the status and the record below.
        EXPECT_EQ(answer, "()");
        // Answered first, the action runs before the next call is served.
        EXPECT_EQ(On(1, {"status"}).Out, step.status);
        EXPECT_EQ(SeeksOf(slot), step.seeks);
        EXPECT_EQ(CallsOf("PauseStream", &slot->Output).size(), step.pauses);
        EXPECT_EQ(CallsOf("ResumeStream", &slot->Output).size(), step.resumes);
    }
    // These two belong to the steps without effect: OpenUri has not replaced the file, and Quit
    // has not closed the window.
    EXPECT_EQ(Form->ListBox->Text(0).toStdString(), "one.mp3");
    EXPECT_TRUE(Form->isVisible());

    // Another file is another track: a position asked for the one before
    // is stale.
    Form->OpenFiles(0, {"/music/two.mp3"});
    const std::string metadata = Call(1, {"org.freedesktop.DBus.Properties.Get", "org.mpris.MediaPlayer2.Player", "Metadata"});
    EXPECT_NE(metadata.find("'mpris:trackid': <objectpath '/org/quintune/Quintune/slot1/track2'>"), std::string::npos)
        << metadata;
    // Empties the record, so that the stale request can be seen to have caused no seek and the
    // next one exactly one.
    Fakes()->TakeCalls();
    EXPECT_EQ(method("SetPosition", {track, "1000000"})(), "()");
    EXPECT_EQ(On(1, {"status"}).Out, "Stopped");
    EXPECT_TRUE(SeeksOf(slot).empty());
    EXPECT_EQ(method("SetPosition", {"/org/quintune/Quintune/slot1/track2", "1000000"})(), "()");
    // SetPosition on a stopped slot starts it at the place asked for: 1000000 microseconds are 100
    // units, and the single seek shows that it did not begin at 0 first.
    EXPECT_EQ(On(1, {"status"}).Out, "Playing");
    EXPECT_EQ(SeeksOf(slot), std::vector<int32_t>{100});
}
