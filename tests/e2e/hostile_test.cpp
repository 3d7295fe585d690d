// Files a user might drop into a slot while another one plays. Each either
// plays what is valid or shows one clear box under the right plug-in's
// name; the playing slot never notices.

#include "ChainFixture.h"

#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <filesystem>

namespace {

// Plays means that the open succeeds with no new box; the other two mean that it fails with one
// box under that plug-in's name.
enum class TOutcome { Plays, ReaderBox, DecoderBox };

struct HostileCase {
    const char *label;
    std::function<std::string(const std::filesystem::path &work)> make; // returns the path to open
    TOutcome outcome;
};

// Makes the missing parent folders first, so a deep path works. copy_file without options refuses
// an existing target, so the name must be free.
std::string CopyOf(const std::string &fixture, const std::filesystem::path &to)
{
    std::filesystem::create_directories(to.parent_path());
    std::filesystem::copy_file(FixturePath(fixture), to);
    return to.string();
}

// Root reads every file through two capabilities. Capabilities belong to
// a thread, so the thread that opens (the window's, here this one) can go
// without them for a while and take them back from its permitted set.
class TWithoutReadOverride {
public:
    // Clears the two bits in the effective set alone; the permitted set keeps them, which is what
    // lets the destructor raise them again. If either call fails, Dropped stays false and nothing
    // is restored.
    TWithoutReadOverride()
    {
        if (syscall(SYS_capget, &Header, Saved) != 0)
            return;
        __user_cap_data_struct dropped[2] = {Saved[0], Saved[1]};
        // Version 3 spreads the bits over two 32-bit words. Capabilities 1 and 2 both fall in word
        // 0, where the masks 0x2 and 0x4 are cleared.
        for (const int cap : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH})
            dropped[cap / 32].effective &= ~(1u << (cap % 32));
        Dropped = syscall(SYS_capset, &Header, dropped) == 0;
    }
    // Must run on the thread that built the object, since capset with pid 0 acts on the calling
    // thread alone.
    ~TWithoutReadOverride()
    {
        if (Dropped)
            syscall(SYS_capset, &Header, Saved);
    }
    bool Dropped = false;

private:
    __user_cap_header_struct Header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct Saved[2]{};
};

} // namespace

class HostileFileTest : public ChainTest {};

TEST_F(HostileFileTest, EachFilePlaysOrShowsOneBoxUnderTheRightName)
{
    unsetenv("QUINTUNE_SPEAKER_SINK_FAST"); // the bystander plays in real time, through every case
    TPlaybackSlot *bystander = Slots[0];
    ASSERT_NO_FATAL_FAILURE(OpenLongerThanTheTest(bystander));
    StartPlayback(bystander);
    setenv("QUINTUNE_SPEAKER_SINK_FAST", "1", 1);

    auto fixture = [](const char *name) { return [name](const std::filesystem::path &) { return FixturePath(name); }; };
    const HostileCase cases[] = {
        {"empty", fixture("empty.mp3"), TOutcome::DecoderBox},
        {"random bytes", fixture("random.mp3"), TOutcome::DecoderBox},
        {"a text file named .mp3", fixture("text.mp3"), TOutcome::DecoderBox},
        {"an ID3v2 tag alone", fixture("id3only.mp3"), TOutcome::DecoderBox},
        {"a 10 MB tag before valid audio", fixture("bigtag.mp3"), TOutcome::Plays},
        {"truncated mid-frame", fixture("truncated.mp3"), TOutcome::Plays},
        {"MPEG-1 then MPEG-2 frames", fixture("concat.mp3"), TOutcome::Plays},
        {"a tag counting the whole file over a rate change", fixture("tag_over_rate_change.mp3"), TOutcome::Plays},
        {"tags that chain over a rate change", fixture("chain_over_rate_change.mp3"), TOutcome::Plays},
        {"free format", fixture("layer2_free.mp2"), TOutcome::Plays},
        {"a directory", [](const std::filesystem::path &work) { return work.string(); }, TOutcome::ReaderBox},
        {"a missing file", [](const std::filesystem::path &work) { return (work / "gone.mp3").string(); },
         TOutcome::ReaderBox},
        {"spaces, non-ASCII and invalid UTF-8",
         [](const std::filesystem::path &work) { return CopyOf("cbr192.mp3", work / "a b \xc3\xa9t\xc3\xa9 \xff\xfe.mp3"); },
         TOutcome::Plays},
        {"a very long path",
         [](const std::filesystem::path &work) {
             std::filesystem::path deep = work;
             for (int i = 0; i < 14; ++i)
                 deep /= std::string(200, char('a' + i));
             return CopyOf("cbr192.mp3", deep / "song.mp3");
         },
         TOutcome::Plays},
    };

    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        TTempFolder work;
        const std::string path = c.make(work.Path);
        TPlaybackSlot *slot = Slots[1];
        const size_t boxesBefore = Ui.BoxesSeen().size();

        const bool opened = OpenFile(slot, path);
        if (opened) {
            StartPlayback(slot);
            WaitForEnd(slot);
        }

        const auto boxes = Ui.BoxesSeen();
        switch (c.outcome) {
        case TOutcome::Plays:
            EXPECT_TRUE(opened);
            EXPECT_EQ(boxes.size(), boxesBefore);
            EXPECT_GT(ReadWav(LatestSinkFile(slot)).Frames(), 0u);
            break;
        case TOutcome::ReaderBox:
        case TOutcome::DecoderBox: {
            EXPECT_FALSE(opened);
            EXPECT_FALSE(IsOpen(slot));
            ASSERT_EQ(boxes.size(), boxesBefore + 1);
            const TRecordedBox &box = boxes.back();
            const bool reader = c.outcome == TOutcome::ReaderBox;
            EXPECT_EQ(box.Caption, reader ? ReaderInfo.Name : DecoderInfo.Name);
            EXPECT_EQ(box.Icon, TMessageIcon::Error);
            EXPECT_GT(box.Text.size(), 8u) << "a clear text: " << box.Text;
            // Both name the file, so that of several opened at once the
            // user can tell which one failed.
            EXPECT_EQ(box.Text.substr(box.Text.size() - path.size() - 2), "(" + path + ")");
            break;
        }
        }
        EXPECT_TRUE(IsPlaying(bystander)) << "the other slot plays on";
    }
    StopPlayback(bystander);
}

TEST_F(HostileFileTest, FileTruncatedDeletedOrReplacedWhilePlayingNeverCrashes)
{
    unsetenv("QUINTUNE_SPEAKER_SINK_FAST");
    const struct {
        const char *label;
        std::function<void(const std::string &)> change;
        bool told; // the seek after it ends the run with the reader's box
    } cases[] = {
        {"truncated", [](const std::string &p) { ASSERT_EQ(truncate(p.c_str(), 1000), 0); }, true},
        {"overwritten in place", [](const std::string &p) {
             std::filesystem::copy_file(FixturePath("cbr192.mp3"), p, std::filesystem::copy_options::overwrite_existing);
         }, true},
        // The open file stays what it was: it plays on.
        {"deleted", [](const std::string &p) { ASSERT_EQ(unlink(p.c_str()), 0); }, false},
        {"replaced", [](const std::string &p) {
             ASSERT_EQ(unlink(p.c_str()), 0);
             std::filesystem::copy_file(FixturePath("text.mp3"), p);
         }, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        TTempFolder work;
        const std::string path = CopyOf("bigtag.mp3", work.Path / "changing.mp3");
        TPlaybackSlot *slot = Slots[3];
        ASSERT_TRUE(OpenFile(slot, path));
        StartPlayback(slot);
        c.change(path);
        const size_t boxesBefore = Ui.BoxesSeen().size();
        SeekTo(slot, StreamLength(slot) / 2); // reads again after the change
        if (c.told) {
            // The run that read on and the one after the seek may each
            // find it; each says so, and nothing else.
            WaitForEnd(slot);
            const auto boxes = Ui.BoxesSeen();
            ASSERT_GT(boxes.size(), boxesBefore);
            for (size_t i = boxesBefore; i < boxes.size(); ++i)
                EXPECT_EQ(boxes[i].Text, "The file changed while playing (" + path + ")");
        }
        StopPlayback(slot);
        EXPECT_FALSE(IsPlaying(slot));
        // The slot stays usable.
        ASSERT_TRUE(OpenFile(slot, FixturePath("cbr192.mp3")));
    }
}

TEST_F(HostileFileTest, UnreadableFileShowsTheReaderBox)
{
    TTempFolder work;
    const std::string path = CopyOf("cbr192.mp3", work.Path / "locked.mp3");
    ASSERT_EQ(chmod(path.c_str(), 0), 0);
    // Declared after work, so it is destroyed first and the capabilities are back before the
    // folder object goes. Mode 0 alone would not keep root from reading the file.
    TWithoutReadOverride ordinaryUser;
    // For an ordinary user mode 0 is enough, so Dropped matters only to root.
    if (geteuid() == 0) {
        ASSERT_TRUE(ordinaryUser.Dropped) << "root could not give up reading every file";
    }
    EXPECT_FALSE(OpenFile(Slots[0], path));
    ASSERT_EQ(Ui.BoxesSeen().size(), 1u);
    EXPECT_EQ(Ui.BoxesSeen()[0].Caption, ReaderInfo.Name);
}
