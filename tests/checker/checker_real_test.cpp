// The checker against our own Feeder, Unpacker and Speaker on a fixture:
// every step passes, and the file sink shows that five outputs played.

#include "RunChecker.h"

#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>

TEST(CheckerOnOurPlugins, EveryStepPassesAndFiveOutputsPlay)
{
    TTempFolder sink;
    // The bounds are generous: the sanitizer builds run this too.
    const TCheckerRun run = RunChecker({"--stop-timeout-ms", "3000", "--call-timeout-ms", "20000",
                                        QUINTUNE_BIN_DIR, FIXTURE_DIR "/cbr192.mp3"},
                                       {"QUINTUNE_SPEAKER_SINK=" + sink.Path.string(), "QUINTUNE_SPEAKER_SINK_FAST="},
                                       std::chrono::seconds(120));
    ASSERT_FALSE(run.TimedOut) << run.Output;
    EXPECT_EQ(run.ExitStatus, 0) << run.Output;
    EXPECT_FALSE(run.Has("FAIL")) << run.Output;
    EXPECT_FALSE(run.Has("SKIP")) << run.Output;
    EXPECT_FALSE(run.Has("WARN")) << "each exports GetInfo alone:\n" << run.Output;
    for (const char *lib : {"Feeder.tpx", "Unpacker.tpx", "Speaker.tpx"})
        EXPECT_TRUE(run.Has(std::string("PASS getinfo ") + lib)) << run.Output;
    for (int slot = 1; slot <= 5; ++slot)
        for (const char *step : {"open", "play", "stop", "seek", "status", "close"})
            EXPECT_TRUE(run.Has("PASS " + std::string(step) + " slot " + std::to_string(slot))) << run.Output;
    // The decoder's stream text reaches the report.
    EXPECT_TRUE(run.Has("INFO slot 1: ", "MPEG-1 L3, 192 kbit/s, 44.1 kHz, joint stereo")) << run.Output;

    // One file per output record, each holding more than a header: the
    // five chains really played, each on its own output.
    int files = 0;
    for (const auto &entry : std::filesystem::directory_iterator(sink.Path)) {
        ++files;
        EXPECT_GT(entry.file_size(), 44u) << entry.path();
    }
    EXPECT_EQ(files, 5) << run.Output;
}
