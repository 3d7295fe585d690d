// The running window as another start of the program finds it on the
// test's private session bus: gdbus calls org.freedesktop.Application as
// that start, or any launcher, does.

#include "WindowFixture.h"

#include "ui/ApplicationBus.h"

#include <QDBusConnection>
#include <QProcess>

namespace {

// Drives a real window from outside: a TApplicationService claims the program's bus name, the
// window serves it, and gdbus runs as a child process whose calls cross the session bus.
// StartServing has to come before Call, and the caller's thread must keep its event loop running
// during a call, because that thread answers it. A call's answer says only that the request was
// taken; its effects on the slots come later, so the tests wait for the states and the boxes they
// expect. TCall starts at status -1, which marks a gdbus that did not start or did not end in
// time.
struct TCall {
    int Status = -1;
    std::string Out;
    std::string Err;
};

// gdbus on the window's name, while the window's thread serves the bus.
TCall Call(const QString &method, const QStringList &arguments)
{
    QProcess gdbus;
    gdbus.start(QStringLiteral("gdbus"),
                QStringList{"call", "--session", "--dest", ApplicationBusName, "--object-path", ApplicationObjectPath,
                            "--method", "org.freedesktop.Application." + method}
                    + arguments);
    if (!gdbus.waitForStarted(5000))
        return {};
    // A plain waitForFinished would stop this thread's event loop, and the window could not answer
    // the call gdbus is waiting for. qWaitFor keeps handling events while it polls the process.
    if (!QTest::qWaitFor([&] { return gdbus.state() == QProcess::NotRunning; }, 15000)) {
        gdbus.kill();
        gdbus.waitForFinished(2000);
        return {};
    }
    return {gdbus.exitCode(), gdbus.readAllStandardOutput().trimmed().toStdString(),
            gdbus.readAllStandardError().trimmed().toStdString()};
}

// GVariant's text for a list of strings.
QString UriList(const std::vector<std::string> &uris)
{
    QString list = QStringLiteral("@as [");
    for (size_t i = 0; i < uris.size(); ++i)
        list += (i ? ", '" : "'") + QString::fromStdString(uris[i]) + "'";
    return list + "]";
}

// An empty dictionary with its type spelled out, since "{}" alone does not tell the types of key
// and value.
const QString NoPlatformData = QStringLiteral("@a{sv} {}");

} // namespace

class InstanceTest : public WindowTest {
protected:
    // The name is claimed first and then handed to the window. An ASSERT leaves only the function
    // it stands in, so callers wrap this in ASSERT_NO_FATAL_FAILURE to stop as well. The table
    // test below calls it once per case with the same Service, so Claim has to succeed again on a
    // service that has claimed before.
    void StartServing()
    {
        ASSERT_NO_FATAL_FAILURE(Start());
        ASSERT_TRUE(Service.Claim(QDBusConnection::sessionBus()));
        Form->Serve(Service);
    }

    // Each entry from a letter: p playing, u paused, s stopped, . empty.
    void Prepare(const std::string &states)
    {
        // "pus.." opens old0.mp3 and plays it, opens, plays and pauses old1.mp3, opens old2.mp3
        // without playing it, and leaves the last two slots empty.
        for (int i = 0; i < int(states.size()); ++i) {
            if (states[size_t(i)] == '.')
                continue;
            OpenInto(i, QStringLiteral("/m/old%1.mp3").arg(i));
            if (states[size_t(i)] == 's')
                continue;
            PlayEntry(i);
            if (states[size_t(i)] == 'u')
                Form->Pause->click();
        }
    }

    std::string Entries() const
    {
        // Joined by single spaces in list order; an empty slot contributes its own text,
        // "<empty>".
        std::string entries;
        for (int i = 0; i < Form->ListBox->Count(); ++i)
            entries += (i ? " " : "") + Form->ListBox->Text(i).toStdString();
        return entries;
    }

    // Another window of the session has the focus.
    void FocusElsewhere()
    {
        Other.setWindowTitle(QStringLiteral("another program"));
        Other.resize(200, 100);
        Other.show();
        Other.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&Other));
        // Without this the later wait for the window to become active could pass at once, with
        // nothing having brought it forward.
        ASSERT_FALSE(Form->isActiveWindow());
    }

    TApplicationService Service;
    QWidget Other;
};

TEST_F(InstanceTest, FilesHandedOverPlayInTheFreeSlots)
{
    const struct {
        const char *label;
        std::string before; // as Prepare takes it
        std::vector<std::string> uris;
        // In the "ppp.." case entries 3 and 4 are free for four files: b.mp3 takes 3, c.mp3 goes
        // to 4 and is refused there, and d.mp3 and e.mp3 find no slot. The one box then has a line
        // for the refusal and a line for the two left over.
        int failing;        // the entry whose decoder refuses, or -1
        const char *states; // afterwards
        const char *entries;
        std::vector<TRecordedBox> boxes;
        // The list shows the replacement character for a byte that is not UTF-8, so its text
        // cannot tell which byte was there. The path can: %E9 has to arrive as the single byte E9,
        // and %25 as a percent sign.
        const char *firstPath = nullptr; // the first slot's path's bytes, where it took a file
    } cases[] = {
        {"after the one that plays", "p....", {"file:///m/b.mp3", "file:///m/c.mp3"}, -1,
         "playing playing playing empty empty", "old0.mp3 b.mp3 c.mp3 <empty> <empty>", {}},
        {"a stopped slot is free, a paused one is not", "pus..",
         {"file:///m/b.mp3", "file:///m/c.mp3", "file:///m/d.mp3"}, -1, "playing paused playing playing playing",
         "old0.mp3 old1.mp3 b.mp3 c.mp3 d.mp3", {}},
        {"beyond the free slots: named in one box with those that failed", "ppp..",
         {"file:///m/b.mp3", "file:///m/c.mp3", "file:///m/d.mp3", "file:///m/e.mp3"}, 4,
         "playing playing playing playing empty", "old0.mp3 old1.mp3 old2.mp3 b.mp3 <empty>",
         {{"No MPEG (/m/c.mp3)\nNo free slot for: /m/d.mp3, /m/e.mp3", ApplicationTitle, TMessageIcon::Error}}},
        {"no free slot at all", "ppppp", {"file:///m/b.mp3", "file://localhost/m/c.mp3"}, -1,
         "playing playing playing playing playing", "old0.mp3 old1.mp3 old2.mp3 old3.mp3 old4.mp3",
         {{"No free slot for: /m/b.mp3, /m/c.mp3", ApplicationTitle, TMessageIcon::Error}}},
        {"a name that is not UTF-8, with what URIs reserve", ".....", {"file:///m/caf%E9%20100%25.mp3"}, -1,
         "playing empty empty empty empty", "caf\xef\xbf\xbd 100%.mp3 <empty> <empty> <empty> <empty>", {},
         "/m/caf\xe9 100%.mp3"},
        {"a URI that names no local file is named", "s....", {"http://elsewhere/x.mp3", "file:///m/b.mp3"}, -1,
         "playing empty empty empty empty", "b.mp3 <empty> <empty> <empty> <empty>",
         {{"Not a local file: http://elsewhere/x.mp3", ApplicationTitle, TMessageIcon::Error}}, "/m/b.mp3"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        ASSERT_NO_FATAL_FAILURE(StartServing());
        ASSERT_NO_FATAL_FAILURE(Prepare(c.before));
        // Scripted after Prepare, when the window and its slots exist, and before the call that
        // opens the file.
        if (c.failing >= 0) {
            Fakes()->Script(&Slot(c.failing)->Decoder)->OpenResult = 0;
            Fakes()->Script(&Slot(c.failing)->Decoder)->OpenErrorCode = 3;
            Fakes()->Script(&Slot(c.failing)->Decoder)->ErrorText = "No MPEG";
        }
        const TCall call = Call(QStringLiteral("Open"), {UriList(c.uris), NoPlatformData});
        EXPECT_EQ(call.Status, 0) << call.Err;
        // Both conditions are needed. With "ppppp" the states match before anything has happened,
        // and only the box shows that the files were dealt with.
        EXPECT_TRUE(QTest::qWaitFor([&] { return States() == c.states && Boxes.size() == c.boxes.size(); }, 10000))
            << States();
        EXPECT_EQ(Entries(), c.entries);
        EXPECT_EQ(Boxes, c.boxes);
        if (c.firstPath) {
            EXPECT_EQ(Slot(0)->FilePath, c.firstPath) << "the bytes the URI encodes";
        }
        // The window goes before the next case starts its own. Scripts are tied to the address of
        // a slot's plug-in and Boxes is compared whole, so neither may carry over into the next
        // case.
        Form.reset();
        Boxes.clear();
        Fakes()->Reset();
    }
}

// A worker's box blocks the slots while its stop waits: the files handed
// over meanwhile have their answer at once and open once it is closed.
TEST_F(InstanceTest, FilesHandedOverWaitForASlotOperation)
{
    ASSERT_NO_FATAL_FAILURE(StartServing());
    ASSERT_NO_FATAL_FAILURE(Prepare("pp..."));
    Fakes()->Script(&Slot(0)->Output)->PlayErrorCode = 9;
    Fakes()->Script(&Slot(0)->Output)->ErrorText = "Device lost";
    // Drops the openings Prepare caused, so that the count of OpenStream in the box starts from
    // nothing.
    Fakes()->TakeCalls();
    TCall inBox;
    size_t opensInBox = 0;
    // Runs while the box is open, inside the click on Stop below. Call keeps the event loop going
    // there, so the bus is still served.
    OnBox = [&](const TSlotUi::TBox &) {
        inBox = Call(QStringLiteral("Open"), {UriList({"file:///m/b.mp3", "file:///m/c.mp3"}), NoPlatformData});
        QTest::qWait(300); // retries that would open now
        opensInBox = CallsOf("OpenStream").size();
    };
    // Prepare played entry 1 last, while Stop has to act on entry 0, whose output carries the
    // scripted error.
    SelectByUser(0);
    Form->Stop->click();
    ASSERT_EQ(Boxes.size(), 1u);
    EXPECT_EQ(inBox.Status, 0) << "answered while the box was open: " << inBox.Err;
    EXPECT_EQ(opensInBox, 0u) << "a file opened while the box was open";
    // By the time the files open, slot 0 has stopped and is free: b.mp3 goes there, c.mp3 passes
    // over slot 1, which still plays, and takes slot 2.
    EXPECT_TRUE(QTest::qWaitFor([&] { return States() == "playing playing playing empty empty"; }, 10000))
        << States();
    EXPECT_EQ(Entries(), "b.mp3 old1.mp3 c.mp3 <empty> <empty>") << "the stopped slot was free";
    EXPECT_EQ(Boxes.size(), 1u);
}

TEST_F(InstanceTest, EveryStartThatAsksBringsTheWindowForward)
{
    const struct {
        const char *label;
        const char *method;
        QStringList arguments;
    } cases[] = {
        {"Activate, as a start without files calls it", "Activate", {NoPlatformData}},
        {"Activate with a token", "Activate", {"@a{sv} {'activation-token': <'token-1'>}"}},
        {"Open, with files", "Open", {UriList({"file:///m/b.mp3"}), NoPlatformData}},
        {"Open without files", "Open", {UriList({}), NoPlatformData}},
    };
    ASSERT_NO_FATAL_FAILURE(StartServing());
    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        // Repeated for each case, since the case before has just made the window active.
        ASSERT_NO_FATAL_FAILURE(FocusElsewhere());
        const TCall call = Call(QString::fromLatin1(c.method), c.arguments);
        EXPECT_EQ(call.Status, 0) << call.Err;
        EXPECT_TRUE(QTest::qWaitForWindowActive(Form.get()));
    }
    EXPECT_TRUE(Boxes.empty());
}

TEST_F(InstanceTest, ActionsAreRefused)
{
    ASSERT_NO_FATAL_FAILURE(StartServing());
    const TCall call = Call(QStringLiteral("ActivateAction"), {"quit", "@av []", NoPlatformData});
    EXPECT_NE(call.Status, 0);
    // A gdbus that never ran also gives a status other than 0, so the error's name is what proves
    // that the window itself refused.
    EXPECT_NE(call.Err.find("InvalidArgs"), std::string::npos) << call.Err;
    EXPECT_EQ(States(), "empty empty empty empty empty");
}

TEST_F(InstanceTest, OneStartOwnsTheName)
{
    ASSERT_NO_FATAL_FAILURE(StartServing());
    EXPECT_TRUE(Service.Owned());
    // Another start comes on a connection of its own.
    QDBusConnection other = QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("another start"));
    // A bus name belongs to a connection, not to a process. Over the shared session connection the
    // second claim would come from the owner itself and prove nothing.
    ASSERT_TRUE(other.isConnected());
    {
        // The inner block ends the second service before its connection is closed.
        TApplicationService second;
        EXPECT_FALSE(second.Claim(other));
        EXPECT_FALSE(second.Owned());
        EXPECT_EQ(other.objectRegisteredAt(ApplicationObjectPath), nullptr) << "nothing left exported";
    }
    QDBusConnection::disconnectFromBus(QStringLiteral("another start"));
    // The refused claim and the end of the second service must not have taken the name or the
    // object from the first one.
    EXPECT_EQ(Call(QStringLiteral("Open"), {UriList({"file:///m/b.mp3"}), NoPlatformData}).Status, 0);
    EXPECT_TRUE(QTest::qWaitFor([&] { return States() == "playing empty empty empty empty"; }, 10000));
}

TEST(ActivationToken, IsTheDesktopsTokenElseTheStartupId)
{
    // Needs no window, so it is a plain TEST. The last case has both keys and expects "w1": the
    // startup id counts only where there is no token.
    const struct {
        const char *label;
        QVariantMap platformData;
        const char *token;
    } cases[] = {
        {"none", {}, ""},
        {"a Wayland token", {{"activation-token", "w1"}}, "w1"},
        {"an X11 startup id", {{"desktop-startup-id", "x1"}}, "x1"},
        {"both: the token", {{"desktop-startup-id", "x1"}, {"activation-token", "w1"}}, "w1"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(ActivationToken(c.platformData).toStdString(), c.token);
    }
}
