// A slot's MPRIS metadata from the file's own tags: the real plug-ins on
// files tagged here, read by playerctl and gdbus on the test's private bus.

#include "WindowFixture.h"

#include "support/TaggedAudio.h"
#include "support/TempFolder.h"

#include <QProcess>

#include <cstdlib>
#include <string>

namespace {

std::string Run(const QString &program, const QStringList &args)
{
    QProcess process;
    process.start(program, args);
    if (!process.waitForStarted(5000))
        return "not started";
    if (!QTest::qWaitFor([&] { return process.state() == QProcess::NotRunning; }, 15000)) {
        process.kill();
        process.waitForFinished(2000);
        return "no answer";
    }
    return QString::fromUtf8(process.readAllStandardOutput()).trimmed().toStdString();
}

// Title, artists, album and track as playerctl shows them.
std::string Shown(int slot)
{
    return Run(QStringLiteral("playerctl"),
               {QStringLiteral("--player=quintune.slot%1").arg(slot), "metadata", "--format",
                "{{xesam:title}}|{{xesam:artist}}|{{xesam:album}}|{{xesam:trackNumber}}"});
}

// The Metadata property as GVariant text: its values' types show.
std::string MetadataOf(int slot)
{
    return Run(QStringLiteral("gdbus"),
               {"call", "--session", "--dest", QStringLiteral("org.mpris.MediaPlayer2.quintune.slot%1").arg(slot),
                "--object-path", "/org/mpris/MediaPlayer2", "--method", "org.freedesktop.DBus.Properties.Get",
                "org.mpris.MediaPlayer2.Player", "Metadata"});
}

} // namespace

class MprisTagsTest : public WindowTest {
protected:
    void SetUp() override
    {
        WindowTest::SetUp();
        // Real plug-ins, and no sound device: the sink writes in a folder.
        Folders = {QUINTUNE_BIN_DIR};
        setenv("QUINTUNE_SPEAKER_SINK", Sink.Str().c_str(), 1);
        setenv("QUINTUNE_SPEAKER_SINK_FAST", "1", 1);
    }
    void TearDown() override
    {
        WindowTest::TearDown();
        unsetenv("QUINTUNE_SPEAKER_SINK");
        unsetenv("QUINTUNE_SPEAKER_SINK_FAST");
    }
    std::string File(const std::string &name) const { return Files.Str() + "/" + name; }

    TTempFolder Sink, Files;
};

TEST_F(MprisTagsTest, TitleArtistAlbumAndTrackComeFromTheTags)
{
    ASSERT_TRUE(tagged::MakeMp3(File("v2.mp3"), 1,
                                "-b 128 --id3v2-only --tt 'Morning tone' --ta 'The Sines' --tl 'Test signals' --tn 3/12"));
    const std::string audio = File("audio.mp3");
    ASSERT_TRUE(tagged::MakeMp3(audio, 1, "-b 128"));
    // ID3v1 is Latin-1: "Grüße", "Señor", "Façade".
    ASSERT_TRUE(tagged::Wrap(File("v1.mp3"), "", audio,
                             tagged::Id3v1("Gr\xFC\xDF" "e", "Se\xF1or", "Fa\xE7" "ade", 12)));
    // ID3v2.4 with two artists in one frame.
    ASSERT_TRUE(tagged::Wrap(File("duet.mp3"),
                             tagged::Id3v2({{"TIT2", std::string("\x03" "Duet", 5)},
                                            {"TPE1", std::string("\x03" "Alpha\0Beta", 11)}},
                                           4),
                             audio, ""));
    Start();
    OpenInto(0, QString::fromStdString(File("v2.mp3")));
    OpenInto(1, QString::fromStdString(File("v1.mp3")));
    OpenInto(2, QString::fromStdString(audio));
    OpenInto(3, QString::fromStdString(File("duet.mp3")));

    EXPECT_EQ(Shown(1), "Morning tone|The Sines|Test signals|3");
    EXPECT_EQ(Shown(2), "Grüße|Señor|Façade|12");
    // No tags: the file's name is the title, and nothing else is claimed.
    EXPECT_EQ(Shown(3), "audio.mp3|||");

    const std::string tagged = MetadataOf(1);
    EXPECT_NE(tagged.find("'xesam:title': <'Morning tone'>"), std::string::npos) << tagged;
    EXPECT_NE(tagged.find("'xesam:artist': <['The Sines']>"), std::string::npos) << "a list of strings: " << tagged;
    EXPECT_NE(tagged.find("'xesam:album': <'Test signals'>"), std::string::npos) << tagged;
    EXPECT_NE(tagged.find("'xesam:trackNumber': <3>"), std::string::npos) << "an int32: " << tagged;
    const std::string duet = MetadataOf(4);
    EXPECT_NE(duet.find("'xesam:artist': <['Alpha', 'Beta']>"), std::string::npos) << "two artists: " << duet;
    const std::string bare = MetadataOf(3);
    for (const char *key : {"xesam:artist", "xesam:album", "xesam:trackNumber"})
        EXPECT_EQ(bare.find(key), std::string::npos) << key << " without a tag: " << bare;

    // Another file into the same slot: its tags, not the last one's.
    OpenInto(0, QString::fromStdString(File("v1.mp3")));
    EXPECT_EQ(Shown(1), "Grüße|Señor|Façade|12");
}

// A decoder that is not ours gives no tags: the title is the file name.
TEST_F(MprisTagsTest, ADecoderWithoutTagsLeavesTheFileName)
{
    Folders = {FAKE_DIR};
    Start();
    OpenInto(0, QStringLiteral("/music/one.mp3"));
    EXPECT_EQ(Shown(1), "one.mp3|||");
}
