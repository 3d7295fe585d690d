/*
 * Checks the conversions between the program's values and what the user sees: stream times, file
 * names, error and About texts, the file dialog's filter, and the way back from a chosen name to
 * the bytes on disk. Most tests run a table of inputs through one function and name the failing
 * row. The locale tests share a folder of compiled locales and the LOCPATH variable, which must be
 * set before a locale is looked up and is put back afterwards. The path test works on real files
 * in a temporary folder of its own.
 */
#include "ui/OpenDialog.h"
#include "ui/Texts.h"

#include <QFile>

#include <gtest/gtest.h>

#include <locale.h>
#include <sys/stat.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

namespace {

// The time is position divided by rate, in seconds, with rate in units per second; label names the
// row when it fails.
struct TimeCase {
    const char *label;
    int32_t position;
    uint32_t rate;
    const char *text;
};

} // namespace

// The time is first rounded to whole milliseconds, ties to the even one, and then cut to whole
// seconds. So 1999 at 2000/s is 999.5 ms, becomes 1000 and shows 1 s, while 143928 at 48000/s is
// 2998.5 ms, becomes 2998 and shows 2 s.
TEST(TimeText, FollowsTheRoundingRule)
{
    const TimeCase cases[] = {
        {"6.99 s is cut to whole seconds", 699, 100, "0:00:06"},
        {"zero", 0, 44100, "0:00:00"},
        {"hours without a leading zero", (3 * 3600 + 5 * 60 + 9) * 100, 100, "3:05:09"},
        {"25 hours count on past a day", 25 * 3600 * 100, 100, "25:00:00"},
        {"30 hours", 30 * 3600 * 100, 100, "30:00:00"},
        {"exactly one day", 24 * 3600 * 100, 100, "24:00:00"},
        {"the sign is dropped", -699, 100, "0:00:06"},
        {"negative hours", -(2 * 3600 + 1) * 10, 10, "2:00:01"},
        {"999.5 ms rounds to the next second", 1999, 2000, "0:00:01"},
        {"999.4 ms does not", 9994, 10000, "0:00:00"},
        {"a day less half a millisecond rounds to a day", 2 * 86400000 - 1, 2000, "24:00:00"},
        {"2.9995 s at 8000/s is a tie to 3 s", 23996, 8000, "0:00:03"},
        {"2.9995 s at 48000/s", 143976, 48000, "0:00:03"},
        {"2.9985 s at 48000/s is a tie to 2.998 s", 143928, 48000, "0:00:02"},
        {"59.9995 s ties up to a minute", 479996, 8000, "0:01:00"},
        {"a tie just below an hour", 3599999 * 2 + 1, 2000, "1:00:00"},
        {"rate 0 shows zero", 12345, 0, "0:00:00"},
        {"the largest position at 44100/s", INT32_MAX, 44100, "13:31:35"},
        {"the smallest position", INT32_MIN, 44100, "13:31:35"},
        {"the largest position at 1/s", INT32_MAX, 1, "596523:14:07"},
        {"the smallest position at 1/s", INT32_MIN, 1, "596523:14:08"},
        {"a rate above INT32_MAX is unsigned", 1 << 30, 0x80000000u, "0:00:00"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(FormatTime(c.position, c.rate, ":").toStdString(), c.text);
    }
}

// 1, 3 and 5 at 2000/s are 0.5, 1.5 and 2.5 ms and give 0, 2 and 2. The sign is dropped before the
// result, and INT32_MIN has no positive int32_t counterpart, so the magnitude needs a wider type.
TEST(TimeText, TiesGoToTheEvenMillisecond)
{
    const struct {
        int32_t position;
        uint32_t rate;
        int64_t millis;
    } cases[] = {{1, 2000, 0},         {3, 2000, 2},         {5, 2000, 2},          {35, 10000, 4},
                 {1, 1000, 1},         {-3, 2000, 2},        {23996, 8000, 3000},   {143976, 48000, 3000},
                 {143928, 48000, 2998}, {7, 14000, 0},       {21, 14000, 2},        {1, 3, 333},
                 {2, 3, 667},          {INT32_MAX, 2000, 1073741824}, {INT32_MIN, 2000, 1073741824}};
    for (const auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.position) + " at " + std::to_string(c.rate));
        EXPECT_EQ(TimeMillis(c.position, c.rate), c.millis);
    }
}

// Every half millisecond at rates whose ticks land on ties: the integer
// result agrees with rounding of the exact value, which is a multiple of 0.5.
TEST(TimeText, EveryTieOfARateIsEven)
{
    // Each rate is a multiple of 2000, so half a millisecond is a whole number of units: 4 at
    // 8000/s.
    for (const uint32_t rate : {2000u, 8000u, 32000u, 48000u, 96000u}) {
        const uint32_t perHalf = rate / 2000;
        // Odd counts of halves are the ties; even ones would be whole milliseconds.
        for (int32_t halves = 1; halves < 20000; halves += 2) {
            const int32_t position = halves * int32_t(perHalf);
            // Three halves are 1.5 ms: below is 1, which is odd, so the even neighbour is 2.
            const int64_t below = (halves - 1) / 2;
            const int64_t even = below % 2 == 0 ? below : below + 1;
            // ASSERT ends the test at the first wrong tie instead of reporting thousands.
            ASSERT_EQ(TimeMillis(position, rate), even) << position << " at " << rate;
        }
    }
}

// The separator is the text right after the hour conversion, whose flags, width and O modifier are
// passed over: "%_2H %M" gives a blank. %r takes it from the locale's am/pm format. Where no hour
// is found, or a letter, another conversion or nothing follows it, the result is a colon. In
// "%%H." the H is plain text after a literal percent sign.
TEST(TimeText, SeparatorFollowsTheHoursOfTheTimeFormat)
{
    EXPECT_EQ(FormatTime(3723 * 10, 10, ".").toStdString(), "1.02.03");
    const struct {
        const char *format;
        const char *ampm;
        const char *separator;
    } cases[] = {
        {"%H:%M:%S", "", ":"},
        {"%H.%M.%S", "", "."},
        {"%T", "", ":"},
        {"%R", "", ":"},
        {"%r", "%I:%M:%S %p", ":"},
        {"%r", "%I.%M.%S %p", "."},
        {"%r", "", ":"},
        {"%p %l.%M", "", "."},
        {"%-k.%M", "", "."},
        {"%OH.%M", "", "."},
        {"%_2H %M", "", " "},
        {"%H\xe6\x99\x82%M\xe5\x88\x86%S\xe7\xa7\x92", "", ":"},  // a word of another script
        {"%Hh%M", "", ":"},
        {"%H", "", ":"},
        {"%H%M", "", ":"},
        {"%S", "", ":"},
        {"", "", ":"},
        {"%", "", ":"},
        {"%%H.", "", ":"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(TimeSeparatorOfFormat(c.format, c.ampm).toStdString(), c.separator) << c.format;
}

namespace {

// Locales compiled for the test from the C library's sources, so that the
// result does not hang on which ones the machine has generated.
class CompiledLocales : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // mkdtemp writes the chosen name over the X's, so this must be a writable array and not a
        // pointer to a literal.
        char pattern[] = "/tmp/quintune-locales-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        Folder = pattern;
        std::string command;
        for (const char *name : {"fi_FI", "fr_CA", "en_US"})
            command += "localedef -i " + std::string(name) + " -f UTF-8 " + Folder + "/" + name + ".UTF-8 & ";
        // The compilers run side by side. A wait without operands returns 0 whatever their
        // results, so a locale that failed to compile shows up in the test, where newlocale can't
        // find it.
        command += "wait";
        ASSERT_EQ(std::system(command.c_str()), 0);
        // The old value is copied before setenv, which may make getenv's pointer invalid. HadPath
        // tells an unset variable from an empty one, so that the teardown can restore either.
        const char *old = std::getenv("LOCPATH");
        OldPath = old ? old : "";
        HadPath = old != nullptr;
        setenv("LOCPATH", Folder.c_str(), 1);
    }
    static void TearDownTestSuite()
    {
        if (HadPath)
            setenv("LOCPATH", OldPath.c_str(), 1);
        else
            unsetenv("LOCPATH");
        std::filesystem::remove_all(Folder);
    }
    static inline std::string Folder;
    static inline std::string OldPath;
    static inline bool HadPath = false;
};

} // namespace

TEST_F(CompiledLocales, SeparatorComesFromLcTime)
{
    const struct {
        const char *locale;
        const char *separator;
    } cases[] = {
        {"C", ":"}, {"fi_FI.UTF-8", "."}, {"fr_CA.UTF-8", ":"}, {"en_US.UTF-8", ":"}, {"xx_NOWHERE.UTF-8", ":"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.locale);
        // A locale that can't be loaded falls back to a colon, as the last row shows. Without this
        // check fr_CA and en_US would pass though they were never compiled.
        const locale_t made = newlocale(LC_TIME_MASK, c.locale, locale_t(0));
        if (std::string(c.locale) != "xx_NOWHERE.UTF-8") {
            ASSERT_NE(made, locale_t(0)) << "not compiled";
            freelocale(made);
        }
        EXPECT_EQ(TimeSeparator(c.locale).toStdString(), c.separator);
    }

    // The program's own LC_TIME, as the window reads it.
    const std::string saved = setlocale(LC_TIME, nullptr);
    // The name was copied into a string above because a later setlocale may overwrite the buffer
    // it returns.
    ASSERT_NE(setlocale(LC_TIME, "fi_FI.UTF-8"), nullptr);
    EXPECT_EQ(TimeSeparator().toStdString(), ".");
    ASSERT_NE(setlocale(LC_TIME, "en_US.UTF-8"), nullptr);
    EXPECT_EQ(TimeSeparator().toStdString(), ":");
    // The locale belongs to the whole process, so the tests that follow need the old one back.
    setlocale(LC_TIME, saved.c_str());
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

// The last byte is compared with '.' (0x2E) as an unsigned value: '-' (0x2D) and the blank lie
// below and get nothing, '/' (0x2F) gets a period. As a signed char the last byte of the accented
// letter would be negative and get none.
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
    // A null name shows as empty text, and percent signs in a name are text, not a format to
    // expand.
    EXPECT_EQ(AboutText(nullptr, "%s%n%d", nullptr), "Reader: \nDecoder: %s%n%d\nPlayer: ");

    const std::string longName(2000, 'x');
    const std::string text = AboutText(longName.c_str(), "d", "o");
    // The text is cut at 1023 bytes: the 8 of "Reader: " and 1015 of the name, with no room for
    // the other two lines.
    EXPECT_EQ(text.size(), 1023u);
    EXPECT_EQ(text, ("Reader: " + longName).substr(0, 1023));
}

TEST(OpenDialogFilter, MapsToQtsForm)
{
    // The input alternates descriptions and patterns. Semicolons between patterns become blanks,
    // pairs are joined by ";;", and a pattern of *.* becomes *, which also matches names without a
    // dot.
    EXPECT_EQ(QtFileFilter("mp2, mp3|*.mp2;*.mp3|*.*|*.*").toStdString(), "mp2, mp3 (*.mp2 *.mp3);;*.* (*)");
    EXPECT_EQ(QtFileFilter("Text|*.txt").toStdString(), "Text (*.txt)");
    EXPECT_EQ(QtFileFilter("").toStdString(), "");
}

// Decoding turns a byte that isn't UTF-8 into U+FFFD, so the shown name no longer says which byte
// it was. NativePath gives back the name on disk that decodes to the same text, if there is
// exactly one; otherwise the replacement character is encoded as it stands, as EF BF BD.
TEST(NativePathOfTheChoice, RecoversBytesThatAreNotUtf8)
{
    char pattern[] = "/tmp/quintune-names-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::string root = pattern;
    // ASSERT returns from the lambda alone, so the test goes on after a failed touch.
    const auto touch = [&](const std::string &name) {
        FILE *file = std::fopen((root + "/" + name).c_str(), "w");
        ASSERT_NE(file, nullptr);
        std::fclose(file);
    };
    ASSERT_EQ(mkdir((root + "/dir\xe9").c_str(), 0700), 0);
    touch("caf\xe9.mp3");
    touch("dir\xe9/song.mp3");
    // The literal is split because a hex escape takes in all hex digits that follow, and the "e"
    // is one.
    touch("Gr\xc3\xbc\xc3\x9f" "e.mp3");
    // These two names differ on disk but decode to the same text, so neither can be chosen.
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
