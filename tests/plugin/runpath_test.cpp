// Runs from a folder of its own, with a DT_RUNPATH naming another folder of
// its own, and with LD_LIBRARY_PATH set by CTest to "relative:": entries
// that stand for the current folder, which is never searched, and which
// must not hide the folders the platform's search goes on to.

#include "fakes/FakeControl.h"
#include "plugin/Plugins.h"
#include "support/RecordingHostUi.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <link.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

namespace {

const std::filesystem::path RunPathFolder = RUNPATH_FOLDER;
const char *const Names[] = {"Feeder.tpx", "Unpacker.tpx", "Speaker.tpx"};

std::filesystem::path ProgramFolder()
{
    return std::filesystem::read_symlink("/proc/self/exe").parent_path();
}

std::string LoadedFolder(void *handle)
{
    link_map *map = nullptr;
    if (handle == nullptr || dlinfo(handle, RTLD_DI_LINKMAP, &map) != 0)
        return {};
    return std::filesystem::canonical(map->l_name).parent_path().string();
}

void Fill(const std::filesystem::path &folder)
{
    for (const char *name : Names)
        std::filesystem::copy_file(std::filesystem::path(FAKE_DIR) / name, folder / name,
                                   std::filesystem::copy_options::overwrite_existing);
}

void Empty(const std::filesystem::path &folder)
{
    for (const char *name : Names)
        std::filesystem::remove(folder / name);
}

class RunPathTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        QuintuneFakeControl()->Reset();
        Empty(RunPathFolder);
        Empty(ProgramFolder());
    }
    void TearDown() override
    {
        UnloadPlugins();
        std::filesystem::current_path(Saved);
        Empty(RunPathFolder);
        Empty(ProgramFolder());
    }
    std::filesystem::path Saved = std::filesystem::current_path();
    TRecordingHostUi Ui;
};

} // namespace

TEST_F(RunPathTest, ARelativeEntryInTheLibraryPathStillLeavesTheRunPathToSearch)
{
    Fill(RunPathFolder);
    ASSERT_TRUE(LoadPlugins(Ui)) << (Ui.Boxes.empty() ? "" : Ui.Boxes[0].Text);
    const std::string expected = std::filesystem::canonical(RunPathFolder).string();
    EXPECT_EQ(LoadedFolder(ReaderLib.Handle), expected);
    EXPECT_EQ(LoadedFolder(DecoderLib.Handle), expected);
    EXPECT_EQ(LoadedFolder(OutputLib.Handle), expected);
}

TEST_F(RunPathTest, TheDefaultFoldersFollowTheRunPath)
{
    const std::vector<std::string> folders = PlatformSearchFolders();
    const std::string runpath = RunPathFolder.string();
    const auto at = std::find(folders.begin(), folders.end(), runpath);
    ASSERT_NE(at, folders.end()) << "the run path is not searched";
    const auto usrLib = std::find(folders.begin(), folders.end(), "/usr/lib");
    ASSERT_NE(usrLib, folders.end());
    EXPECT_LT(at, usrLib);
#ifdef QUINTUNE_MULTIARCH
    EXPECT_NE(std::find(folders.begin(), folders.end(), "/usr/lib/" QUINTUNE_MULTIARCH), folders.end());
#endif
    for (const std::string &folder : folders)
        EXPECT_EQ(folder.front(), '/') << folder;
}

// "cd build/bin && ./quintune": the current folder is then the program's
// own, not a stranger's.
TEST_F(RunPathTest, StartedFromItsOwnFolderTheProgramLoadsItsOwnPlugins)
{
    Fill(ProgramFolder());
    Fill(RunPathFolder);
    std::filesystem::current_path(ProgramFolder());
    ASSERT_TRUE(LoadPlugins(Ui)) << (Ui.Boxes.empty() ? "" : Ui.Boxes[0].Text);
    EXPECT_EQ(LoadedFolder(ReaderLib.Handle), std::filesystem::canonical(ProgramFolder()).string());
}
