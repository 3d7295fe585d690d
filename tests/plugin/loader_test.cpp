/*
 * Runs LoadPlugins and UnloadPlugins on fake plug-in libraries copied into temporary folders, and
 * checks what a user, the log and the host's own state show afterwards. A test lays out
 * Feeder.tpx, Unpacker.tpx and Speaker.tpx, may arm a GetInfo fault through the fake control,
 * loads, and then reads the recorded boxes, the library and description globals and the fakes'
 * call log. The control and those globals are shared by the whole process. So the control is reset
 * before a new scenario, and the libraries are unloaded before the next load.
 */
#include "fakes/FakeControl.h"
#include "plugin/Plugins.h"
#include "support/RecordingHostUi.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <link.h>

#include <cstring>
#include <fstream>
#include <set>

namespace {

// Keeps the order in which the calls were logged, so comparing the result with a list checks the
// sequence as well as the set. An entry that was not called gives an empty list.
std::vector<std::string> Entries(const std::vector<TFakeCall> &calls, const std::string &entry)
{
    std::vector<std::string> roles;
    for (const auto &call : calls)
        if (call.Entry == entry)
            roles.push_back(call.Role);
    return roles;
}

// Brackets each test with a reset control and an unload, because the loader's state lives in
// globals that outlast the fixture object.
class LoaderTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        QuintuneFakeControl()->Reset();
    }
    void TearDown() override
    {
        // A failed ASSERT leaves the test body early and skips its own unload, so this one covers
        // that path. Tests that have already unloaded reach it a second time, so UnloadPlugins has
        // to accept having nothing left to free.
        UnloadPlugins();
    }
    TTempFolder Folder;
    TRecordingHostUi Ui;
};

// One row of the missing-file table. The roles in loaded are listed in load order, since the test
// compares them as a sequence and reverses them to get the expected unload order.
struct MissingCase {
    const char *label;
    std::vector<std::string> present;
    const char *message;              // nullptr: loads
    std::vector<std::string> loaded;  // roles whose Handle stays set
};

} // namespace

TEST_F(LoaderTest, FirstFailureStopsTheRestWithOneBox)
{
    const MissingCase cases[] = {
        {"none missing", {"Feeder.tpx", "Unpacker.tpx", "Speaker.tpx"}, nullptr, {"reader", "decoder", "output"}},
        {"reader missing", {"Unpacker.tpx", "Speaker.tpx"}, "Can't load Feeder.tpx", {}},
        {"decoder missing", {"Feeder.tpx", "Speaker.tpx"}, "Can't load Unpacker.tpx", {"reader"}},
        {"output missing", {"Feeder.tpx", "Unpacker.tpx"}, "Can't load Speaker.tpx", {"reader", "decoder"}},
        {"all missing", {}, "Can't load Feeder.tpx", {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        // A new folder for each case keeps a library copied for an earlier row from standing in
        // for one this row leaves out.
        TTempFolder folder;
        for (const auto &name : c.present)
            folder.Add(FAKE_DIR, name);
        TRecordingHostUi ui;
        // Clears the log too: the first row unloads three libraries, and the second expects no
        // Unload entry at all.
        QuintuneFakeControl()->Reset();

        const bool ok = LoadPlugins(ui, {folder.Str()});

        EXPECT_EQ(ok, c.message == nullptr);
        if (c.message) {
            // An ASSERT, not an EXPECT, because the next line indexes the first box.
            ASSERT_EQ(ui.Boxes.size(), 1u);
            EXPECT_EQ(ui.Boxes[0], (TRecordedBox{c.message, "Error", TMessageIcon::Error}));
            EXPECT_EQ(ui.TerminateRequests, 1);
            // No description record is filled after a failure.
            EXPECT_TRUE(Entries(QuintuneFakeControl()->PeekCalls(), "GetInfo").empty());
        } else {
            EXPECT_TRUE(ui.Boxes.empty());
            EXPECT_EQ(ui.TerminateRequests, 0);
        }
        std::vector<std::string> loaded;
        // Read in load order to match the table. With the decoder missing only "reader" is
        // collected, although Speaker.tpx is in the folder: the loader does not go on past the
        // first failure.
        if (ReaderLib.Handle) loaded.push_back("reader");
        if (DecoderLib.Handle) loaded.push_back("decoder");
        if (OutputLib.Handle) loaded.push_back("output");
        EXPECT_EQ(loaded, c.loaded);

        // Also run after a partial load, where it must free just the libraries that were opened
        // and leave the handles null.
        UnloadPlugins();
        // Freed in the reverse of the load order.
        std::vector<std::string> reversed(c.loaded.rbegin(), c.loaded.rend());
        EXPECT_EQ(Entries(QuintuneFakeControl()->PeekCalls(), "Unload"), reversed);
        EXPECT_EQ(ReaderLib.Handle, nullptr);
        EXPECT_EQ(OutputLib.Handle, nullptr);
    }
}

TEST_F(LoaderTest, LibraryWithoutGetInfoFailsLikeAMissingOneAndStaysLoaded)
{
    Folder.Add(FAKE_DIR, "Feeder.tpx");
    // Copies the library that lacks GetInfo under the decoder's file name, so the file is found
    // and opened and only the symbol lookup can fail.
    Folder.Add(FAKE_DIR, "NoGetInfo.tpx", "Unpacker.tpx");
    Folder.Add(FAKE_DIR, "Speaker.tpx");

    EXPECT_FALSE(LoadPlugins(Ui, {Folder.Str()}));
    ASSERT_EQ(Ui.Boxes.size(), 1u);
    EXPECT_EQ(Ui.Boxes[0], (TRecordedBox{"Can't load Unpacker.tpx", "Error", TMessageIcon::Error}));
    EXPECT_NE(DecoderLib.Handle, nullptr);
    EXPECT_EQ(DecoderLib.GetInfo, nullptr);
    EXPECT_EQ(OutputLib.Handle, nullptr);

    const std::string path = (Folder.Path / "Unpacker.tpx").string();
    // RTLD_NOLOAD opens nothing: it returns a handle only if the library is already in the
    // process, which makes it a probe for residency.
    void *probe = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
    EXPECT_NE(probe, nullptr) << "still loaded until UnloadPlugins";
    // A successful probe adds a reference of its own. Unless it is given back, UnloadPlugins would
    // not drop the last one and the second probe would still find the library.
    if (probe) dlclose(probe);
    UnloadPlugins();
    probe = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
    EXPECT_EQ(probe, nullptr) << "freed by UnloadPlugins";
    if (probe) dlclose(probe);
}

TEST_F(LoaderTest, GetInfoFillsTheDescriptionRecordsInRoleOrder)
{
    Folder.AddFakes();
    // Blanks the records first, so names left by an earlier load cannot satisfy the checks below.
    ReaderInfo = DecoderInfo = OutputInfo = TPluginRecord{};

    ASSERT_TRUE(LoadPlugins(Ui, {Folder.Str()}));

    std::vector<const TPluginRecord *> records;
    for (const auto &call : QuintuneFakeControl()->PeekCalls())
        if (call.Entry == "GetInfo")
            records.push_back(call.Record);
    // Compares addresses, not contents: each GetInfo must have been handed the host's own record
    // for its role, in the order reader, decoder, output.
    EXPECT_EQ(records, (std::vector<const TPluginRecord *>{&ReaderInfo, &DecoderInfo, &OutputInfo}));
    EXPECT_STREQ(ReaderInfo.Name, "Fake reader");
    EXPECT_STREQ(DecoderInfo.Name, "Fake decoder");
    EXPECT_STREQ(OutputInfo.Name, "Fake output");
    EXPECT_TRUE(Ui.Boxes.empty());
}

// The host would jump to address 0 at the first use of a missing entry
// point, and caption boxes with nothing for a missing name.
TEST_F(LoaderTest, ADescriptionWithoutItsNameOrAnEntryPointFailsToLoad)
{
    const char *fields[] = {"Name",        "OpenStream",   "CloseStream", "GetFormat",   "GetInfoText",
                            "GetErrorText", "SetVolume",   "GetLength",   "GetPosition", "SetPosition",
                            "PauseStream", "ResumeStream", "StopStream",  "PlayStream"};
    const struct {
        const char *role;
        const char *message;
    } roles[] = {
        {"reader", "Can't load Feeder.tpx"},
        {"decoder", "Can't load Unpacker.tpx"},
        {"output", "Can't load Speaker.tpx"},
    };
    Folder.AddFakes();
    for (const auto &role : roles) {
        // Each of the 14 fields is left out in each of the 3 roles, giving 42 loads that must all
        // fail with the box of the role at fault.
        for (const char *field : fields) {
            SCOPED_TRACE(std::string(role.role) + " without " + field);
            QuintuneFakeControl()->Reset();
            QuintuneFakeControl()->SetGetInfoFault({role.role, field, 1});
            TRecordingHostUi ui;
            EXPECT_FALSE(LoadPlugins(ui, {Folder.Str()}));
            ASSERT_EQ(ui.Boxes.size(), 1u);
            EXPECT_EQ(ui.Boxes[0], (TRecordedBox{role.message, "Error", TMessageIcon::Error}));
            EXPECT_EQ(ui.TerminateRequests, 1);
            // Loaded all the same, and freed at the end like any library.
            EXPECT_NE(OutputLib.Handle, nullptr);
            UnloadPlugins();
            EXPECT_EQ(Entries(QuintuneFakeControl()->PeekCalls(), "Unload"),
                      (std::vector<std::string>{"output", "decoder", "reader"}));
        }
    }
    // A complete set still loads.
    QuintuneFakeControl()->Reset();
    // The last fault was armed just before, so this load also shows that Reset disarms it.
    TRecordingHostUi ui;
    EXPECT_TRUE(LoadPlugins(ui, {Folder.Str()}));
    EXPECT_TRUE(ui.Boxes.empty());
}

TEST_F(LoaderTest, EachFailureWritesTheLoadersReasonToStandardError)
{
    // The ways to spoil the decoder, while the reader and output stay good. Missing needs no
    // setup: the file is simply not copied.
    enum class TBreak { Missing, NotALibrary, NoGetInfo, GetInfoFault };
    const struct {
        const char *label;
        TBreak how;
        const char *reason; // found on standard error after "can't load Unpacker.tpx: "
        const char *fault = "";
    } cases[] = {
        {"missing", TBreak::Missing, "not found in "},
        {"not a library", TBreak::NotALibrary, "file too short"},
        {"without GetInfo", TBreak::NoGetInfo, "undefined symbol: GetInfo"},
        {"without Name", TBreak::GetInfoFault, "its GetInfo left Name or an entry point empty", "Name"},
        {"writes past the record", TBreak::GetInfoFault, "its GetInfo wrote past the end of the record",
         "past-the-record"},
        {"name runs into a hole", TBreak::GetInfoFault, "its Name is not terminated within 256 bytes",
         "unterminated-name"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        TTempFolder folder;
        folder.Add(FAKE_DIR, "Feeder.tpx");
        folder.Add(FAKE_DIR, "Speaker.tpx");
        // A single byte is shorter than an ELF header, so dlopen rejects the file before it looks
        // at any contents.
        if (c.how == TBreak::NotALibrary)
            std::ofstream(folder.Path / "Unpacker.tpx") << "x";
        else if (c.how == TBreak::NoGetInfo)
            folder.Add(FAKE_DIR, "NoGetInfo.tpx", "Unpacker.tpx");
        else if (c.how == TBreak::GetInfoFault)
            folder.Add(FAKE_DIR, "Unpacker.tpx");
        QuintuneFakeControl()->Reset();
        if (c.how == TBreak::GetInfoFault)
            QuintuneFakeControl()->SetGetInfoFault({"decoder", c.fault, 1});
        TRecordingHostUi ui;

        ::testing::internal::CaptureStderr();
        EXPECT_FALSE(LoadPlugins(ui, {folder.Str()}));
        const std::string log = ::testing::internal::GetCapturedStderr();

        // The box stays as short as it was; the reason is on one line.
        ASSERT_EQ(ui.Boxes.size(), 1u);
        EXPECT_EQ(ui.Boxes[0].Text, "Can't load Unpacker.tpx");
        const std::string head = "quintune: can't load Unpacker.tpx: ";
        // Searching backwards from position 0 can match only at the start, so this is a prefix
        // test. It also rules out an empty log, which the newline check below would let through.
        ASSERT_EQ(log.rfind(head, 0), 0u) << log;
        EXPECT_NE(log.find(c.reason, head.size()), std::string::npos) << log;
        // The first newline must be the last character, so the reason takes exactly one line.
        EXPECT_EQ(log.find('\n'), log.size() - 1) << log;
        if (c.how == TBreak::Missing) {
            EXPECT_NE(log.find(folder.Str()), std::string::npos) << "names where it looked: " << log;
        }
        UnloadPlugins();
    }
}

// Nine words more than the record holds: without the guards behind it,
// those words would land on whatever the host keeps next.
TEST_F(LoaderTest, AGetInfoThatWritesPastTheRecordIsRefusedInEachRole)
{
    const struct {
        const char *role;
        const char *message;
    } roles[] = {
        {"reader", "Can't load Feeder.tpx"},
        {"decoder", "Can't load Unpacker.tpx"},
        {"output", "Can't load Speaker.tpx"},
    };
    Folder.AddFakes();
    for (const auto &role : roles) {
        SCOPED_TRACE(role.role);
        QuintuneFakeControl()->Reset();
        QuintuneFakeControl()->SetGetInfoFault({role.role, "past-the-record", 1});
        TRecordingHostUi ui;
        ::testing::internal::CaptureStderr();
        EXPECT_FALSE(LoadPlugins(ui, {Folder.Str()}));
        const std::string log = ::testing::internal::GetCapturedStderr();
        // Comparing the whole list checks the number of boxes as well, so no size check is needed
        // first.
        EXPECT_EQ(ui.Boxes, (std::vector<TRecordedBox>{{role.message, "Error", TMessageIcon::Error}}));
        EXPECT_EQ(ui.TerminateRequests, 1);
        EXPECT_NE(log.find("wrote past the end of the record"), std::string::npos) << log;
        // The libraries around the records are whole: they unload as usual.
        UnloadPlugins();
        EXPECT_EQ(Entries(QuintuneFakeControl()->PeekCalls(), "Unload"),
                  (std::vector<std::string>{"output", "decoder", "reader"}));
    }
}

TEST_F(LoaderTest, GuardWordsFollowEachDescriptionAndHoldTheRunsPattern)
{
    Folder.AddFakes();
    ASSERT_TRUE(LoadPlugins(Ui, {Folder.Str()}));
    for (const TGuardedRecord *block : {&ReaderDescription, &DecoderDescription, &OutputDescription}) {
        // In place: the record GetInfo filled is the one the guards follow.
        const auto *words = reinterpret_cast<const TPluginWord *>(static_cast<const TPluginRecord *>(block));
        // The record fills words 0 to 30, so word 31 is the first one past it and must already be
        // a guard. A gap between record and guards would let a short overrun go unseen.
        for (size_t i = 0; i < GuardWordCount; ++i)
            EXPECT_EQ(words[31 + i], GuardWord(i)) << "word " << 31 + i;
        EXPECT_TRUE(GuardIsIntact(*block));
    }
    // No word a GetInfo would write by habit, and no two alike.
    std::set<TPluginWord> words;
    for (size_t i = 0; i < GuardWordCount; ++i) {
        EXPECT_NE(GuardWord(i), 0);
        words.insert(GuardWord(i));
    }
    // The set drops duplicates, so its size equals the count only if all the guard words differ.
    EXPECT_EQ(words.size(), GuardWordCount);
}

TEST_F(LoaderTest, EachNameIsCopiedOnceAtLoad)
{
    Folder.AddFakes();
    // Puts the name where reading one byte past its terminator would fault, so a copy that takes a
    // fixed 256 bytes without care cannot pass.
    QuintuneFakeControl()->SetGetInfoFault({"output", "name-at-page-end", 1});
    ASSERT_TRUE(LoadPlugins(Ui, {Folder.Str()}));
    EXPECT_TRUE(Ui.Boxes.empty());
    EXPECT_EQ(ReaderLib.Name, "Fake reader");
    EXPECT_EQ(DecoderLib.Name, "Fake decoder");
    // Its terminator is the last byte before an unmapped page.
    EXPECT_EQ(OutputLib.Name, "Fake output at a page's end");
    // The kept name must have storage of its own, since the plug-in's text can vanish once its
    // library is unloaded.
    EXPECT_NE(static_cast<const void *>(OutputLib.Name.c_str()), static_cast<const void *>(OutputInfo.Name));
    UnloadPlugins();
    EXPECT_EQ(OutputLib.Name, "");
}
