// The command line as the program reads it, and the file URIs a second
// start hands over: names that are not UTF-8 keep their bytes both ways.

#include "ui/CommandLine.h"
#include "ui/FileUris.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

namespace {

// Builds the arguments as main receives them, with the program's name first. The strings are this
// function's own copies and end with it, so the result must not point into them.
TCommandLine Read(std::vector<std::string> arguments)
{
    // Done before any pointer is taken, as inserting moves the strings.
    arguments.insert(arguments.begin(), "quintune");
    std::vector<char *> argv;
    for (std::string &argument : arguments)
        argv.push_back(argument.data());
    // The standard promises a null pointer after the last argument, and it is not counted: one
    // file gives a count of 2 and three pointers.
    argv.push_back(nullptr);
    return ReadCommandLine(int(arguments.size()), argv.data());
}

// Turns the names into std::string byte for byte, so they compare with the tables' literals even
// when they are not UTF-8.
std::vector<std::string> Files(const TCommandLine &line)
{
    std::vector<std::string> files;
    for (const QByteArray &file : line.Files)
        files.push_back(file.toStdString());
    return files;
}

} // namespace

// Files are collected whatever is asked: "a.mp3 -v" asks for the version and still returns a.mp3,
// and an unknown option does not lose the names after it.
TEST(CommandLine, ReadsTheOptionsAndKeepsTheFilesBytes)
{
    using TAsk = TCommandLine::TAsk;
    const struct {
        const char *label;
        std::vector<std::string> arguments;
        TAsk ask;
        bool newWindow;
        std::vector<std::string> files;
    } cases[] = {
        {"nothing", {}, TAsk::Run, false, {}},
        {"files", {"a.mp3", "/m/b c.mp3"}, TAsk::Run, false, {"a.mp3", "/m/b c.mp3"}},
        {"a name that is not UTF-8", {"caf\xe9.mp2", "\xff\xfe"}, TAsk::Run, false, {"caf\xe9.mp2", "\xff\xfe"}},
        {"a new window, before or after the files", {"a.mp3", "--new-window", "b.mp3"}, TAsk::Run, true,
         {"a.mp3", "b.mp3"}},
        {"a single dash starts a long option too", {"-new-window"}, TAsk::Run, true, {}},
        {"after --, a name that looks like an option", {"--", "--new-window", "-v"}, TAsk::Run, false,
         {"--new-window", "-v"}},
        {"a lone dash is a name", {"-"}, TAsk::Run, false, {"-"}},
        {"--version", {"--version"}, TAsk::Version, false, {}},
        {"-v", {"a.mp3", "-v"}, TAsk::Version, false, {"a.mp3"}},
        {"--help", {"--help"}, TAsk::Help, false, {}},
        {"-h", {"-h"}, TAsk::Help, false, {}},
        {"--help-all", {"--help-all"}, TAsk::HelpAll, false, {}},
        {"an option nobody knows", {"--bogus", "a.mp3"}, TAsk::Error, false, {"a.mp3"}},
        {"a word is not short options: -rv holds no v", {"-rv"}, TAsk::Error, false, {}},
        {"Qt's own options pass, with their values", {"-platform", "offscreen", "-reverse", "a.mp3", "--style=x"},
         TAsk::Run, false, {"a.mp3"}},
        {"help beside Qt's options", {"-display", ":9", "--help"}, TAsk::Help, false, {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        // In the row with Qt's options, -platform takes offscreen as its value while -reverse
        // takes none, so a.mp3 after it remains a file.
        const TCommandLine line = Read(c.arguments);
        EXPECT_EQ(int(line.Ask), int(c.ask));
        EXPECT_EQ(line.NewWindow, c.newWindow);
        EXPECT_EQ(Files(line), c.files);
    }
}

TEST(FileUris, CarryAPathsBytesThereAndBack)
{
    // The percent sign itself has to become %25, or reading the URI back would take it for the
    // start of an escape. Slashes stay, as they separate the folders.
    const struct {
        const char *label;
        QByteArray path;
        QByteArray uri;
    } cases[] = {
        {"plain", "/m/a.mp3", "file:///m/a.mp3"},
        {"unreserved characters stay", "/m/A-z_0.9~.mp3", "file:///m/A-z_0.9~.mp3"},
        {"what a URI reserves is encoded", "/m/a b%c#d?e;f.mp3", "file:///m/a%20b%25c%23d%3Fe%3Bf.mp3"},
        {"a byte that is not UTF-8", "/m/caf\xe9.mp2", "file:///m/caf%E9.mp2"},
        {"UTF-8, byte for byte", "/m/caf\xc3\xa9.mp2", "file:///m/caf%C3%A9.mp2"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(FileUri(c.path).toStdString(), c.uri.toStdString());
        // Starts from the table's URI, not from FileUri's result, so each direction is checked on
        // its own and two matching mistakes cannot cancel out.
        const std::optional<QByteArray> back = UriFile(c.uri);
        ASSERT_TRUE(back.has_value());
        EXPECT_EQ(back->toStdString(), c.path.toStdString());
    }
}

TEST(FileUris, ARelativePathIsTakenFromTheCurrentFolder)
{
    const std::string folder = std::filesystem::current_path().native();
    ASSERT_EQ(folder.front(), '/');
    // The URI has to carry the full path: sub/a b.mp3 comes back with the current folder in front
    // and its space restored.
    EXPECT_EQ(UriFile(FileUri("sub/a b.mp3"))->toStdString(), folder + "/sub/a b.mp3");
}

TEST(FileUris, OnlyLocalFilesHaveAPath)
{
    // An empty optional marks a URI that must yield no path. An empty host and localhost both mean
    // this machine; a different host is refused even though a path follows it.
    const struct {
        const char *label;
        QByteArray uri;
        std::optional<std::string> path;
    } cases[] = {
        {"localhost is this machine", "file://localhost/m/a.mp3", "/m/a.mp3"},
        {"UTF-8 as it is in the URI", "file:///m/caf\xc3\xa9.mp3", "/m/caf\xc3\xa9.mp3"},
        {"another host", "file://elsewhere/m/a.mp3", std::nullopt},
        {"no path", "file://", std::nullopt},
        {"another scheme", "http://elsewhere/a.mp3", std::nullopt},
        {"no scheme", "/m/a.mp3", std::nullopt},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        const std::optional<QByteArray> path = UriFile(c.uri);
        // Fatal, so that below a path that was found also has an expected one to compare with.
        ASSERT_EQ(path.has_value(), c.path.has_value());
        if (path) {
            EXPECT_EQ(path->toStdString(), *c.path);
        }
    }
}
