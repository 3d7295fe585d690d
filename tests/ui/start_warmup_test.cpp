// The start-up warm-up: which libraries it brings in, when it lets them go,
// and that the window's own load of them is untouched by it.

#include "fakes/FakeControl.h"
#include "plugin/Plugins.h"
#include "support/RecordingHostUi.h"
#include "support/TempFolder.h"
#include "ui/StartWarmup.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <fontconfig/fontconfig.h>

#include <string>
#include <vector>

namespace {

// The roles whose library was unloaded, in order.
std::vector<std::string> Unloaded()
{
    std::vector<std::string> roles;
    for (const auto &call : QuintuneFakeControl()->PeekCalls())
        if (call.Entry == "Unload")
            roles.push_back(call.Role);
    return roles;
}

bool InMemory(const std::string &path)
{
    void *probe = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (probe)
        dlclose(probe);
    return probe != nullptr;
}

// The warm-up reads the font configuration into fontconfig's own state,
// which lives to the end of the process; in the program Qt's font database
// frees it at exit. Here nobody would, and the leak check would count it.
class TFontconfigEnd : public ::testing::Environment {
public:
    void TearDown() override { FcFini(); }
};
const auto *const FontconfigEnd = ::testing::AddGlobalTestEnvironment(new TFontconfigEnd);

struct TWarmCase {
    const char *Label;
    std::vector<std::vector<std::string>> Files;  // {name} or {name, as name}
    std::vector<std::string> Loaded;               // roles, in the order they are let go
};

} // namespace

// As the window's loader: role order, and nothing after the first library
// that fails, so that no library runs that the window would not load.
TEST(StartWarmup, LoadsWhatTheWindowWouldUpToTheFirstFailureAndLetsItGo)
{
    const TWarmCase cases[] = {
        {"all three", {{"Feeder.tpx"}, {"Unpacker.tpx"}, {"Speaker.tpx"}}, {"output", "decoder", "reader"}},
        {"reader missing", {{"Unpacker.tpx"}, {"Speaker.tpx"}}, {}},
        {"decoder missing", {{"Feeder.tpx"}, {"Speaker.tpx"}}, {"reader"}},
        {"output missing", {{"Feeder.tpx"}, {"Unpacker.tpx"}}, {"decoder", "reader"}},
        // Loaded, then refused for want of GetInfo: the output after it is not.
        {"decoder without GetInfo", {{"Feeder.tpx"}, {"NoGetInfo.tpx", "Unpacker.tpx"}, {"Speaker.tpx"}}, {"reader"}},
    };
    for (const TWarmCase &c : cases) {
        SCOPED_TRACE(c.Label);
        TTempFolder folder;
        for (const auto &file : c.Files)
            folder.Add(FAKE_DIR, file[0], file.size() > 1 ? file[1] : std::string());
        QuintuneFakeControl()->Reset();
        { TStartWarmup warmup({folder.Str()}); }
        EXPECT_EQ(Unloaded(), c.Loaded);
        for (const char *name : {"Feeder.tpx", "Unpacker.tpx", "Speaker.tpx"})
            EXPECT_FALSE(InMemory((folder.Path / name).string())) << name << " is let go";
    }
}

// The window loads while the warm-up still holds the libraries: letting go
// of them then leaves the window's own in memory, until the window frees them.
TEST(StartWarmup, LettingGoLeavesTheWindowsOwnLoad)
{
    TTempFolder folder;
    folder.AddFakes();
    QuintuneFakeControl()->Reset();
    TRecordingHostUi ui;
    {
        TStartWarmup warmup({folder.Str()});
        ASSERT_TRUE(LoadPlugins(ui, {folder.Str()}));
    }
    EXPECT_TRUE(ui.Boxes.empty());
    EXPECT_TRUE(Unloaded().empty());
    ASSERT_NE(ReaderLib.GetInfo, nullptr);
    EXPECT_TRUE(InMemory((folder.Path / "Speaker.tpx").string()));
    UnloadPlugins();
    EXPECT_EQ(Unloaded(), (std::vector<std::string>{"output", "decoder", "reader"}));
}
