// The checker against the fake family on its own: all pass without a
// fault, and each fault switched on is named on its FAIL line.

#include "RunChecker.h"

#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <future>

namespace {

struct TFaultCase {
    const char *fault;
    std::string failLine;     // prefix of the FAIL line
    std::string failText;     // text that line must hold
    std::string passLine;     // a step the fault must not spoil ("" for none)
    bool givesUp;             // the checker must end early, and say so
    std::string skipLine = {}; // a check that could not run: prefix of its SKIP line
    int skipped = 0;          // what the SUMMARY counts as skipped
};

// The fake reader only checks that the file exists.
const std::string AnyFile = FAKE_DIR "/Feeder.tpx";

std::vector<std::string> Args()
{
    // Bounds with room for a loaded machine and the sanitizers: the fault
    // cases run side by side.
    return {"--play-ms", "300", "--stop-timeout-ms", "1500", "--call-timeout-ms", "3000", FAKE_DIR, AnyFile};
}

} // namespace

// A conformant output, and one heard two seconds late, as behind a sound server
// that reports that much latency: both are judged on every step.
TEST(CheckerOnFakes, TheFamilyAlonePassesEveryStep)
{
    const char *const faults[] = {"", "late"};
    std::vector<std::future<TCheckerRun>> runs;
    for (const char *fault : faults)
        runs.push_back(std::async(std::launch::async, [fault] {
            return RunChecker(Args(), {std::string("FAKE_FAULT=") + fault});
        }));
    for (size_t i = 0; i < runs.size(); ++i) {
        SCOPED_TRACE(faults[i]);
        const TCheckerRun run = runs[i].get();
        ASSERT_FALSE(run.TimedOut) << run.Output;
        EXPECT_EQ(run.ExitStatus, 0) << run.Output;
        EXPECT_FALSE(run.Has("FAIL")) << run.Output;
        EXPECT_FALSE(run.Has("SKIP")) << run.Output;
        EXPECT_FALSE(run.Has("WARN")) << "built to export GetInfo alone:\n" << run.Output;
        for (const char *lib : {"Feeder.tpx", "Unpacker.tpx", "Speaker.tpx"}) {
            EXPECT_TRUE(run.Has(std::string("PASS load ") + lib)) << run.Output;
            EXPECT_TRUE(run.Has(std::string("PASS getinfo ") + lib)) << run.Output;
        }
        for (int slot = 1; slot <= 5; ++slot)
            for (const char *step : {"open", "play", "rewind", "stop", "pause", "seek", "status", "close"})
                EXPECT_TRUE(run.Has("PASS " + std::string(step) + " slot " + std::to_string(slot))) << step << slot << "\n" << run.Output;
        EXPECT_TRUE(run.Has("SUMMARY 46 passed, 0 failed, 0 skipped")) << run.Output;
        EXPECT_FALSE(run.Has("SUMMARY", "warning")) << run.Output;
    }
}

// Without --stop-timeout-ms the bound is the header's 100 ms: the family
// stops well within it, an output that stops 300 ms late fails on every
// slot's line, each with its own time. Not side by side with the other
// runs: the bound is tight enough that a crowded machine would blur it.
TEST(CheckerOnFakes, TheStopBoundIsTheContractsAndEachSlotIsJudged)
{
    const std::vector<std::string> args = {"--play-ms", "300", "--call-timeout-ms", "3000", FAKE_DIR, AnyFile};
    {
        const TCheckerRun run = RunChecker(args, {"FAKE_FAULT="});
        ASSERT_FALSE(run.TimedOut) << run.Output;
        EXPECT_EQ(run.ExitStatus, 0) << run.Output;
        EXPECT_TRUE(run.Has("SUMMARY 46 passed, 0 failed, 0 skipped")) << run.Output;
    }
    const TCheckerRun run = RunChecker(args, {"FAKE_FAULT=stop-late"});
    ASSERT_FALSE(run.TimedOut) << run.Output;
    EXPECT_EQ(run.ExitStatus, 1) << run.Output;
    for (int slot = 1; slot <= 5; ++slot) {
        SCOPED_TRACE(slot);
        const std::string number = std::to_string(slot);
        const std::string stop = run.Find("FAIL stop slot " + number + ": ", "ms after StopStream, beyond the bound of 100 ms");
        const std::string seek = run.Find("FAIL seek slot " + number + ": ",
                                          "ms after StopStream (given while paused), beyond the bound of 100 ms");
        EXPECT_FALSE(stop.empty()) << run.Output;
        EXPECT_FALSE(seek.empty()) << run.Output;
        // The time measured is the slot's own: at least the 300 ms it took.
        for (const std::string &line : {stop, seek}) {
            const size_t at = line.find("PlayStream returned ");
            ASSERT_NE(at, std::string::npos) << line;
            EXPECT_GE(std::stoi(line.substr(at + 20)), 300) << line;
        }
    }
    EXPECT_FALSE(run.Has("SUMMARY", "gave up")) << "a late stop is no stuck one:\n" << run.Output;
}

// A library built without hidden visibility works, and is warned of with
// what it exports; the step still passes.
TEST(CheckerOnFakes, ExportsBeyondGetInfoAreAWarning)
{
    TTempFolder folder;
    folder.Add(FAKE_DIR, "Feeder.tpx");
    folder.Add(FAKE_DIR, "Unpacker.tpx");
    folder.Add(FAKE_DIR, "AllExportedSpeaker.tpx", "Speaker.tpx");
    const TCheckerRun run = RunChecker({"--play-ms", "300", "--stop-timeout-ms", "1500", "--call-timeout-ms", "3000",
                                        folder.Str(), AnyFile},
                                       {"FAKE_FAULT="});
    ASSERT_FALSE(run.TimedOut) << run.Output;
    EXPECT_EQ(run.ExitStatus, 0) << run.Output;
    EXPECT_TRUE(run.Has("PASS load Speaker.tpx")) << run.Output;
    const std::string warning = run.Find("WARN load Speaker.tpx: exports ");
    EXPECT_NE(warning.find(" symbols beyond GetInfo: "), std::string::npos) << run.Output;
    // The fake's own control class is among them: it is no standard
    // library's.
    EXPECT_NE(warning.find("TFakeControl"), std::string::npos) << warning;
    EXPECT_NE(warning.find("; build it with hidden visibility"), std::string::npos) << warning;
    EXPECT_FALSE(run.Has("WARN load Feeder.tpx")) << run.Output;
    EXPECT_FALSE(run.Has("WARN load Unpacker.tpx")) << run.Output;
    EXPECT_TRUE(run.Has("SUMMARY 46 passed, 0 failed, 0 skipped, 1 warning")) << run.Output;
}

TEST(CheckerOnFakes, EachBrokenContractIsNamed)
{
    const std::string toldToFail = "\"the fake was told to fail\"";
    const std::vector<TFaultCase> cases = {
        {"null-name", "FAIL getinfo Feeder.tpx: ", "record 1 of 6: GetInfo left Name null", "PASS getinfo Unpacker.tpx", false},
        {"null-entry", "FAIL getinfo Unpacker.tpx: ", "record 1 of 6: GetInfo left SetPosition null", "PASS getinfo Speaker.tpx", false},
        {"past-the-record", "FAIL getinfo Speaker.tpx: ", "record 1 of 6: GetInfo wrote past the record's 31 words, into words 31 to 39", "PASS getinfo Unpacker.tpx", false},
        {"unterminated-name", "FAIL getinfo Speaker.tpx: ", "record 1 of 6: Name is not terminated within 256 bytes", "PASS getinfo Unpacker.tpx", false},
        {"open-not-opened", "FAIL open slot 1: ", "OpenStream returned success, but the output's Opened is 0", "PASS getinfo Speaker.tpx", false, "SKIP play slot 4: the slot did not open", 30},
        {"open-fails", "FAIL open slot 3: ", "OpenStream returned 0 for " + AnyFile + "; Fake reader reports error 1: " + toldToFail, "PASS getinfo Speaker.tpx", false, "SKIP play slot 4: the slot did not open", 30},
        {"zero-rate", "FAIL open slot 2: ", "GetFormat gives Rate 0", "PASS getinfo Speaker.tpx", false, "SKIP play slot 4: the slot did not open", 30},
        {"hang-open", "FAIL open slot 1: ", "OpenStream did not return within 3000 ms", "PASS getinfo Speaker.tpx", true},
        {"no-position", "FAIL play slot 4: ", "GetPosition is 0 after 300 ms of PlayStream", "PASS open slot 4", false,
         "SKIP rewind slot 4: GetPosition stayed at or below 800 for 4000 ms of PlayStream", 5},
        {"ignore-stop", "FAIL stop slot 1: ", "PlayStream did not return within 2000 ms of StopStream", "PASS open slot 5", true},
        {"ignore-stop-paused", "FAIL seek slot 1: ", "PlayStream did not return within 2000 ms of StopStream (given while paused)", "PASS stop slot 5", true},
        {"play-error", "FAIL stop slot 2: ", "ErrorCode set after PlayStream: Fake output reports error 2: " + toldToFail, "PASS play slot 2", false},
        {"ignore-seek-playing", "FAIL rewind slot 3: ", "ms after SetPosition(0) during PlayStream", "PASS seek slot 3", false},
        {"late-ignore-seek-playing", "FAIL rewind slot 2: ", "ms after SetPosition(0) during PlayStream", "PASS play slot 2", false},
        {"pause-ignored", "FAIL pause slot 1: ", "ms after PauseStream", "PASS seek slot 1", false},
        {"crash-in-thread", "FAIL ", ": the process crashed (SIGSEGV) inside this step", "PASS open slot 5", true},
        {"ignore-seek", "FAIL seek slot 1: ", "right after SetPosition(40000), before PlayStream", "PASS stop slot 1", false},
        {"shared-state", "FAIL seek slot 1: ", "right after SetPosition(40000), before PlayStream", "PASS open slot 1", false},
        // Seen only because the slots are stopped one at a time.
        {"shared-stop", "FAIL stop slot 2: ", "PlayStream returned by itself after ", "PASS stop slot 1", false},
        {"unterminated-info", "FAIL status slot 1: ", "GetInfoText left its text unterminated within 256 bytes", "PASS stop slot 1", false},
        {"info-overrun", "FAIL status slot 5: ", "GetInfoText wrote past the 256 bytes it was given", "PASS close slot 5", false},
        {"close-leaves-opened", "FAIL close slot 1: ", "the output's Opened is still nonzero after CloseStream", "PASS status slot 1", false},
    };

    // Each run takes about a second of play; run them side by side.
    std::vector<std::future<TCheckerRun>> runs;
    for (const auto &c : cases)
        runs.push_back(std::async(std::launch::async, [&c] {
            return RunChecker(Args(), {std::string("FAKE_FAULT=") + c.fault});
        }));

    for (size_t i = 0; i < cases.size(); ++i) {
        const TFaultCase &c = cases[i];
        const TCheckerRun run = runs[i].get();
        SCOPED_TRACE(c.fault);
        ASSERT_FALSE(run.TimedOut) << "the checker hung:\n" << run.Output;
        EXPECT_EQ(run.ExitStatus, 1) << run.Output;
        EXPECT_TRUE(run.Has(c.failLine, c.failText)) << "no line " << c.failLine << "..." << c.failText << "\n" << run.Output;
        if (std::string(c.fault) == "crash-in-thread") {
            // A crash in a thread the checker never made still names a step.
            EXPECT_NE(run.Find(c.failLine, c.failText).find(" slot "), std::string::npos) << run.Output;
        }
        if (!c.passLine.empty()) {
            EXPECT_TRUE(run.Has(c.passLine)) << run.Output;
        }
        EXPECT_EQ(run.Has("SUMMARY", "gave up"), c.givesUp) << run.Output;
        EXPECT_TRUE(run.Has("SUMMARY", ", " + std::to_string(c.skipped) + " skipped")) << run.Output;
        if (!c.skipLine.empty()) {
            EXPECT_TRUE(run.Has(c.skipLine)) << run.Output;
        }
    }
}

TEST(CheckerOnFakes, MissingLibraryAndBadArgumentsAreRefused)
{
    {
        const TCheckerRun run = RunChecker({FAKE_DIR "/..", AnyFile}, {});
        ASSERT_FALSE(run.TimedOut);
        EXPECT_EQ(run.ExitStatus, 1) << run.Output;
        EXPECT_TRUE(run.Has("FAIL load Feeder.tpx: ", "no Feeder.tpx in ")) << run.Output;
    }
    {
        const TCheckerRun run = RunChecker({FAKE_DIR, FAKE_DIR "/no-such-file.mp3"}, {});
        ASSERT_FALSE(run.TimedOut);
        EXPECT_EQ(run.ExitStatus, 2) << run.Output;
        EXPECT_NE(run.Output.find("not a file"), std::string::npos) << run.Output;
    }
    {
        const TCheckerRun run = RunChecker({"--play-ms", "soon", FAKE_DIR, AnyFile}, {});
        ASSERT_FALSE(run.TimedOut);
        EXPECT_EQ(run.ExitStatus, 2) << run.Output;
    }
}
