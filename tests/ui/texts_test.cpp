#include "OpenDialog.h"
#include "Texts.h"

#include <QFile>

#include <sys/stat.h>

#include <cstdio>
#include <filesystem>

#include <gtest/gtest.h>

#include <climits>

namespace {

struct TimeCase {
    const char *label;
    int32_t position;
    uint32_t rate;
    const char *text;
};

} // namespace

TEST(TimeText, FollowsTheRoundingRule)
{
    const TimeCase cases[] = {
        {"6.99 s is cut to whole seconds", 699, 100, "0:00:06"},
        {"zero", 0, 44100, "0:00:00"},
        {"hours without a leading zero", (3 * 3600 + 5 * 60 + 9) * 100, 100, "3:05:09"},
        {"25 hours start again at 0", 25 * 3600 * 100, 100, "1:00:00"},
        {"exactly one day", 24 * 3600 * 100, 100, "0:00:00"},
        {"the sign is dropped", -699, 100, "0:00:06"},
        {"negative hours", -(2 * 3600 + 1) * 10, 10, "2:00:01"},
        {"999.5 ms rounds to the next second", 1999, 2000, "0:00:01"},
        {"999.4 ms does not", 9994, 10000, "0:00:00"},
        {"a day less half a millisecond wraps", 2 * 86400000 - 1, 2000, "0:00:00"},
        {"rate 0 shows zero", 12345, 0, "0:00:00"},
        {"the largest position at 44100/s", INT32_MAX, 44100, "13:31:35"},
        {"the smallest position", INT32_MIN, 44100, "13:31:35"},
        {"a rate above INT32_MAX is unsigned", 1 << 30, 0x80000000u, "0:00:00"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(FormatTime(c.position, c.rate, ":").toStdString(), c.text);
    }
}

TEST(TimeText, TiesGoToTheEvenMillisecond)
{
    const struct {
        int32_t position;
        uint32_t rate;
        int64_t millis;
    } cases[] = {{1, 2000, 0}, {3, 2000, 2}, {5, 2000, 2}, {35, 10000, 4}, {1, 1000, 1}, {-3, 2000, 2}};
    for (const auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.position) + " at " + std::to_string(c.rate));
        EXPECT_EQ(TimeOfDayMillis(c.position, c.rate), c.millis);
    }
}

TEST(TimeText, UsesTheGivenSeparatorAndTheLocales)
{
    EXPECT_EQ(FormatTime(3723 * 10, 10, ".").toStdString(), "1.02.03");
    EXPECT_EQ(TimeSeparator(QLocale::c()).toStdString(), ":");
    EXPECT_EQ(TimeSeparator(QLocale(QLocale::English, QLocale::UnitedStates)).toStdString(), ":");
    EXPECT_EQ(TimeSeparator(QLocale(QLocale::Finnish, QLocale::Finland)).toStdString(), ".");
}

TEST(FileName, IsWhatFollowsTheLastSlash)
{
    const struct {
        const char *path;
        const char *name;
    } cases[] = {
        {"/home/me/Music/song.mp3", "song.mp3"},
        {"song.mp3", "song.mp3"},
        {"/song.mp3", "song.mp3"},
        {"/music/dir/", ""},
        {"C:\\Music\\song.mp3", "C:\\Music\\song.mp3"}, // not a separator here
        {"/a b/c:d.mp2", "c:d.mp2"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(FileNamePart(QString::fromUtf8(c.path)).toStdString(), c.name) << c.path;
}

TEST(ExceptionText, AppendsAPeriodAfterCharactersAboveIt)
{
    const struct {
        const char *message;
        const char *shown;
    } cases[] = {
        {"Can't create thread", "Can't create thread."},
        {"", ""},
        {"Done.", "Done."},
        {"Really?", "Really?."},  // '?' sorts above '.'
        {"Trailing blank ", "Trailing blank "},
        {"ends in a dash -", "ends in a dash -"},
        {"ends in a slash /", "ends in a slash /."},
        {"ends in 9", "ends in 9."},
        {"caf\xc3\xa9", "caf\xc3\xa9."},  // a byte above 127 counts as above
    };
    for (const auto &c : cases)
        EXPECT_EQ(ExceptionMessage(c.message), c.shown) << c.message;
}

TEST(AboutBox, ListsTheThreeNamesSafelyAndBounded)
{
    EXPECT_EQ(AboutText("Feeder", "Unpacker", "Speaker"), "Reader: Feeder\nDecoder: Unpacker\nPlayer: Speaker");
    EXPECT_EQ(AboutText(nullptr, "%s%n%d", nullptr), "Reader: \nDecoder: %s%n%d\nPlayer: ");

    const std::string longName(2000, 'x');
    const std::string text = AboutText(longName.c_str(), "d", "o");
    EXPECT_EQ(text.size(), 1023u);
    EXPECT_EQ(text, ("Reader: " + longName).substr(0, 1023));
}

TEST(OpenDialogFilter, MapsToQtsForm)
{
    EXPECT_EQ(QtFileFilter("mp2, mp3|*.mp2;*.mp3|*.*|*.*").toStdString(), "mp2, mp3 (*.mp2 *.mp3);;*.* (*)");
    EXPECT_EQ(QtFileFilter("Text|*.txt").toStdString(), "Text (*.txt)");
    EXPECT_EQ(QtFileFilter("").toStdString(), "");
}

TEST(NativePathOfTheChoice, RecoversBytesThatAreNotUtf8)
{
    char pattern[] = "/tmp/quintune-names-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::string root = pattern;
    const auto touch = [&](const std::string &name) {
        FILE *file = std::fopen((root + "/" + name).c_str(), "w");
        ASSERT_NE(file, nullptr);
        std::fclose(file);
    };
    ASSERT_EQ(mkdir((root + "/dir\xe9").c_str(), 0700), 0);
    touch("caf\xe9.mp3");
    touch("dir\xe9/song.mp3");
    touch("Gr\xc3\xbc\xc3\x9f" "e.mp3");
    touch("twin\xfe.mp3");
    touch("twin\xff.mp3");

    const struct {
        const char *label;
        std::string bytes;     // what the dialog saw on disk
        std::string expected;  // what goes to the reader
    } cases[] = {
        {"a Latin-1 name", root + "/caf\xe9.mp3", root + "/caf\xe9.mp3"},
        {"a Latin-1 folder", root + "/dir\xe9/song.mp3", root + "/dir\xe9/song.mp3"},
        {"valid UTF-8 as it is", root + "/Gr\xc3\xbc\xc3\x9f" "e.mp3", root + "/Gr\xc3\xbc\xc3\x9f" "e.mp3"},
        {"two names decode alike: Qt's own encoding", root + "/twin\xfe.mp3", root + "/twin\xef\xbf\xbd.mp3"},
        {"a missing file: Qt's own encoding", root + "/gone\xe9.mp3", root + "/gone\xef\xbf\xbd.mp3"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        const QString shown = QFile::decodeName(QByteArray::fromStdString(c.bytes));
        EXPECT_EQ(NativePath(shown).toStdString(), c.expected);
    }
    std::filesystem::remove_all(root);
}
