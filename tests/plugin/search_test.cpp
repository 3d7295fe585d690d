// Runs with LD_LIBRARY_PATH set by CTest to ":<platform folder>": an empty
// entry that makes the platform's search look in the current folder, and a
// folder that stands for the system's own library folders.

#include "fakes/FakeControl.h"
#include "plugin/Plugins.h"
#include "support/RecordingHostUi.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <link.h>

namespace {

const std::filesystem::path PlatformFolder = PLATFORM_FOLDER;

std::string LoadedFolder(void *handle)
{
    link_map *map = nullptr;
    if (handle == nullptr || dlinfo(handle, RTLD_DI_LINKMAP, &map) != 0)
        return {};
    return std::filesystem::canonical(map->l_name).parent_path().string();
}

class SearchTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ClearPlatformFolder();
        QuintuneFakeControl()->Reset();
    }
    void TearDown() override
    {
        UnloadPlugins();
        std::filesystem::current_path(Saved);
        ClearPlatformFolder();
    }
    // The folder itself must exist from the start of the process: the
    // dynamic loader skips for good an LD_LIBRARY_PATH folder it found
    // missing once.
    static void ClearPlatformFolder()
    {
        for (const auto &entry : std::filesystem::directory_iterator(PlatformFolder))
            std::filesystem::remove_all(entry.path());
    }
    void FillPlatformFolder()
    {
        for (const char *name : {"Feeder.tpx", "Unpacker.tpx", "Speaker.tpx"})
            std::filesystem::copy_file(std::filesystem::path(FAKE_DIR) / name, PlatformFolder / name);
    }
    std::filesystem::path Saved = std::filesystem::current_path();
    TTempFolder Own;
    TRecordingHostUi Ui;
};

} // namespace

TEST_F(SearchTest, CurrentFolderIsNeverSearched)
{
    TTempFolder cwd;
    cwd.AddFakes();
    std::filesystem::current_path(cwd.Path);

    EXPECT_FALSE(LoadPlugins(Ui, {Own.Str()}));
    ASSERT_EQ(Ui.Boxes.size(), 1u);
    EXPECT_EQ(Ui.Boxes[0].Text, "Can't load Feeder.tpx");
    // Not even loaded and refused: loading alone would have run its code,
    // and its unloading would have logged.
    EXPECT_TRUE(QuintuneFakeControl()->PeekCalls().empty());
}

// The platform would load a file from the current folder through an
// absolute entry naming it, or through a link to it; loading alone runs its
// constructor. The decision comes before dlopen.
TEST_F(SearchTest, AFileThatLivesInTheCurrentFolderIsNeverLoadedWhateverLeadsThere)
{
    const char *saved = std::getenv("LD_LIBRARY_PATH");
    const std::string restore = saved ? saved : "";
    const struct {
        const char *label;
        bool linkFromPlatformFolder;
    } cases[] = {{"an absolute LD_LIBRARY_PATH entry", false}, {"a link in a searched folder", true}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        TTempFolder cwd;
        cwd.AddFakes();
        std::filesystem::current_path(cwd.Path);
        if (c.linkFromPlatformFolder) {
            for (const char *name : {"Feeder.tpx", "Unpacker.tpx", "Speaker.tpx"})
                std::filesystem::create_symlink(cwd.Path / name, PlatformFolder / name);
        } else {
            setenv("LD_LIBRARY_PATH", (cwd.Str() + ":" + restore).c_str(), 1);
        }
        QuintuneFakeControl()->Reset();
        TRecordingHostUi ui;
        EXPECT_FALSE(LoadPlugins(ui, {Own.Str()}));
        ASSERT_EQ(ui.Boxes.size(), 1u);
        EXPECT_EQ(ui.Boxes[0].Text, "Can't load Feeder.tpx");
        EXPECT_EQ(ReaderLib.Handle, nullptr);
        EXPECT_TRUE(QuintuneFakeControl()->PeekCalls().empty()) << "its code ran";
        setenv("LD_LIBRARY_PATH", restore.c_str(), 1);
        std::filesystem::current_path(Saved);
        ClearPlatformFolder();
    }
}

TEST_F(SearchTest, PlatformSearchIsTheLastResort)
{
    FillPlatformFolder();
    ASSERT_TRUE(LoadPlugins(Ui, {Own.Str()}));
    EXPECT_EQ(LoadedFolder(ReaderLib.Handle), std::filesystem::canonical(PlatformFolder).string());
}

TEST_F(SearchTest, ProgramFolderWinsOverThePlatformSearch)
{
    FillPlatformFolder();
    Own.AddFakes();
    ASSERT_TRUE(LoadPlugins(Ui, {Own.Str()}));
    const std::string own = std::filesystem::canonical(Own.Path).string();
    EXPECT_EQ(LoadedFolder(ReaderLib.Handle), own);
    EXPECT_EQ(LoadedFolder(DecoderLib.Handle), own);
    EXPECT_EQ(LoadedFolder(OutputLib.Handle), own);
}
