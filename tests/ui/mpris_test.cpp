// Each open slot as an MPRIS player, seen and driven by playerctl on the
// test's private session bus.

#include "WindowFixture.h"

#include "ui/Mpris.h"

#include <QProcess>

#include <sstream>

namespace {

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
    if (!QTest::qWaitFor([&] { return process.state() == QProcess::NotRunning; }, 15000)) {
        process.kill();
        process.waitForFinished(2000);
        return {};
    }
    return {process.exitCode(), process.readAllStandardOutput().trimmed().toStdString()};
}

TRun On(int slot, QStringList args)
{
    args.prepend(QStringLiteral("--player=quintune.slot%1").arg(slot));
    return Playerctl(args);
}

} // namespace

class MprisTest : public WindowTest {
protected:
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
    EXPECT_EQ(On(2, {"metadata", "--format", "{{xesam:title}}|{{mpris:length}}|{{xesam:comment}}"}).Out,
              "two.mp3|10000000|Fake stream");

    // A slot that fails to open is empty again, and its player goes.
    Fakes()->Script(&Slot(2)->Decoder)->OpenResult = 0;
    Fakes()->Script(&Slot(2)->Decoder)->OpenErrorCode = 3;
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
    ASSERT_TRUE(Fakes()->WaitForCall("PlayStream", &slot->Output));
    EXPECT_EQ(SeeksOf(slot), std::vector<int32_t>{0}) << "StartPlayback";
    EXPECT_EQ(On(2, {"status"}).Out, "Playing");
    EXPECT_EQ(States(), "stopped playing empty empty empty");
    EXPECT_EQ(Enabled(), "Open Play About") << "the selected first slot's buttons";

    EXPECT_EQ(On(2, {"play"}).Status, 0);
    EXPECT_EQ(SeeksOf(slot).size(), 1u) << "Play on a playing slot does nothing";

    EXPECT_EQ(On(2, {"play-pause"}).Status, 0);
    EXPECT_EQ(CallsOf("PauseStream", &slot->Output).size(), 1u);
    EXPECT_EQ(On(2, {"status"}).Out, "Paused");
    EXPECT_EQ(On(2, {"play-pause"}).Status, 0);
    EXPECT_EQ(CallsOf("ResumeStream", &slot->Output).size(), 1u);
    EXPECT_EQ(On(2, {"status"}).Out, "Playing");

    SetFakePosition(slot, 250);
    // playerctl adds the time since it read the position of what plays.
    EXPECT_NEAR(std::stod(On(2, {"position"}).Out + "0"), 2.5, 0.5);
    EXPECT_EQ(On(2, {"position", "7"}).Status, 0);
    EXPECT_EQ(SeeksOf(slot).back(), 700);
    SetFakePosition(slot, 700);
    EXPECT_EQ(On(2, {"position", "1-"}).Status, 0);
    EXPECT_EQ(SeeksOf(slot).back(), 600) << "a second back from where it is";

    // After a stop Paused stays set while the next run plays: a pause must
    // still pause what is heard.
    EXPECT_EQ(On(2, {"pause"}).Status, 0);
    EXPECT_EQ(On(2, {"status"}).Out, "Paused");
    EXPECT_EQ(On(2, {"stop"}).Status, 0);
    EXPECT_EQ(On(2, {"status"}).Out, "Stopped");
    EXPECT_TRUE(slot->Paused);
    EXPECT_EQ(On(2, {"play"}).Status, 0);
    EXPECT_EQ(On(2, {"status"}).Out, "Playing");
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
    Fakes()->Script(&slot->Output)->PlayErrorCode = 9;
    Fakes()->Script(&slot->Output)->ErrorText = "Device lost";
    Fakes()->TakeCalls();
    std::vector<std::string> operationsInBox;
    OnBox = [&](const TSlotUi::TBox &) {
        const size_t before = Fakes()->PeekCalls().size();
        On(2, {"play"});
        On(1, {"position", "3"});
        const auto calls = Fakes()->PeekCalls();
        for (size_t i = before; i < calls.size(); ++i)
            if (calls[i].Entry.rfind("Get", 0) != 0)
                operationsInBox.push_back(calls[i].Entry);
    };
    {
        TWatchdog watchdog;
        Form->Stop->click();
    }
    ASSERT_EQ(Boxes.size(), 1u);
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
    OnBox = [&](const TSlotUi::TBox &) {
        answeredFirst = QTest::qWaitFor([&] { return stop.state() == QProcess::NotRunning; }, 5000);
        canPlay = call({"org.freedesktop.DBus.Properties.Get", "org.mpris.MediaPlayer2.Player", "CanPlay"});
        const size_t before = CallsOf("PlayStream", &slot->Output).size();
        play = call({"org.mpris.MediaPlayer2.Player.Play"});
        QTest::qWait(0); // a queued action would run here
        runsInBox = CallsOf("PlayStream", &slot->Output).size() - before;
    };
    stop.start(QStringLiteral("playerctl"), {"--player=quintune.slot1", "stop"});
    ASSERT_TRUE(stop.waitForStarted(5000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return Boxes.size() == 1; }, 10000));
    stop.waitForFinished(5000);

    EXPECT_TRUE(answeredFirst) << "playerctl stop waited for the box";
    EXPECT_EQ(stop.exitCode(), 0);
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
    NamePlayersByInstance(4242);
    Start();
    Form->OpenFiles(0, {"/music/one.mp3", "/music/two.mp3"});
    EXPECT_EQ(Players(), "quintune.slot1.instance4242 quintune.slot2.instance4242");
    EXPECT_EQ(Playerctl({"--player=quintune.slot2.instance4242", "metadata", "xesam:title"}).Out, "two.mp3");
    Form.reset();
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
        EXPECT_EQ(calls.back().Arg1, -c.bar) << "heard";
        EXPECT_EQ(On(c.slot, {"volume"}).Out, c.reads);
        if (c.slot == 1) {
            EXPECT_EQ(Form->Volume->Position(), c.bar) << "the selected slot's bar shows it";
        }
    }
    EXPECT_EQ(Slot(1)->StoredVolume, 3750) << "the other slot keeps its own";
    // And the bar moved by the user is what the player reads.
    QTest::keyClick(Form->Volume, Qt::Key_PageDown);
    EXPECT_EQ(On(1, {"volume"}).Out, "0.800000");
}

// A slot whose output did not stop is given up: its player stays, showing
// the file it held, and offers nothing ever again.
TEST_F(MprisTest, ASlotGivenUpOffersNothing)
{
    Start();
    Form->OpenFiles(0, {"/music/one.mp3", "/music/two.mp3"});
    TPlaybackSlot *stuck = Slot(0);
    Fakes()->Script(&stuck->Output)->Fault = "hang-play";
    PlayEntry(0);
    EXPECT_EQ(On(1, {"stop"}).Status, 0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return Boxes.size() == 1; }, 10000));
    EXPECT_EQ(Boxes[0].Text, "Fake output does not stop playing; the slot is closed");

    EXPECT_EQ(Players(), "quintune.slot1 quintune.slot2");
    for (const char *can : {"CanPlay", "CanPause", "CanSeek"}) {
        SCOPED_TRACE(can);
        EXPECT_EQ(Call(1, {"org.freedesktop.DBus.Properties.Get", "org.mpris.MediaPlayer2.Player", can}), "(<false>,)");
    }
    EXPECT_EQ(Call(2, {"org.freedesktop.DBus.Properties.Get", "org.mpris.MediaPlayer2.Player", "CanPlay"}), "(<true>,)");
    EXPECT_EQ(On(1, {"status"}).Out, "Stopped");
    const std::string metadata = Call(1, {"org.freedesktop.DBus.Properties.Get", "org.mpris.MediaPlayer2.Player", "Metadata"});
    EXPECT_NE(metadata.find("'xesam:title': <'one.mp3'>"), std::string::npos) << metadata;
    Fakes()->TakeCalls();
    EXPECT_EQ(Call(1, {"org.mpris.MediaPlayer2.Player.Play"}), "()");
    EXPECT_EQ(Call(1, {"org.mpris.MediaPlayer2.Player.Seek", "1000000"}), "()");
    QTest::qWait(0); // a queued action would run here
    EXPECT_TRUE(CallsOf("SetPosition", &stuck->Output).empty());
    CloseAndRelease(stuck);
}
