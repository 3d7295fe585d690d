#pragma once

// The real plug-ins, loaded from the program's folder, driven through the
// real slot operations, with the Speaker writing to its file sink.

#include "plugin/Plugins.h"
#include "slot/SlotControl.h"
#include "support/Fixtures.h"
#include "support/RecordingSlotUi.h"
#include "support/SinkFiles.h"
#include "support/TempFolder.h"
#include "support/Wav.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

// What the independent decoder makes of a file, as the Speaker plays it:
// 16-bit stereo, gapless.
inline std::vector<int16_t> Oracle(const std::string &file) { return OracleDecode(file, true); }

class ChainTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        setenv("QUINTUNE_SPEAKER_SINK", Sink.Str().c_str(), 1);
        setenv("QUINTUNE_SPEAKER_SINK_FAST", "1", 1);
        TRecordingHostUi loaderUi;
        ASSERT_TRUE(LoadPlugins(loaderUi, {QUINTUNE_BIN_DIR}));
        for (int i = 0; i < SlotCount; ++i)
            Slots.push_back(CreateSlot(Ui));
    }

    void TearDown() override
    {
        for (auto it = Slots.rbegin(); it != Slots.rend(); ++it)
            DestroySlot(*it);
        UnloadPlugins();
        unsetenv("QUINTUNE_SPEAKER_SINK");
        unsetenv("QUINTUNE_SPEAKER_SINK_FAST");
    }

    // The sink file of the slot's n-th stream, and of its latest.
    std::string SinkFile(TPlaybackSlot *slot, int stream = 1) { return SinkFileName(Sink.Str(), &slot->Output, stream); }
    std::string LatestSinkFile(TPlaybackSlot *slot) { return ::LatestSinkFile(Sink.Str(), &slot->Output); }

    // Waits until the slot's run has ended, serving its boxes meanwhile.
    void WaitForEnd(TPlaybackSlot *slot)
    {
        Ui.WaitUntil([slot] { return !slot->Playing; });
    }

    // Opens a stream that plays in real time for longer than the watchdog
    // lets the test run: however slow the machine, a check that it still
    // plays can then only fail for the test's own reason.
    void OpenLongerThanTheTest(TPlaybackSlot *slot)
    {
        ASSERT_TRUE(OpenFile(slot, FixturePath("longer_than_a_test.mp3")));
        ASSERT_GT(StreamLength(slot) / int64_t(UnitsPerSecond(slot)), TimeLimit.count());
    }

    static constexpr std::chrono::seconds TimeLimit{120};
    TWatchdog Watchdog{TimeLimit};
    TTempFolder Sink;
    TRecordingSlotUi Ui;
    std::vector<TPlaybackSlot *> Slots;
};

// Where two sample streams first differ, for failure messages.
inline std::string FirstDifference(const std::vector<int16_t> &a, const std::vector<int16_t> &b)
{
    size_t differ = 0, first = a.size();
    int worst = 0;
    for (size_t i = 0; i < std::min(a.size(), b.size()); ++i)
        if (a[i] != b[i]) {
            first = std::min(first, i);
            ++differ;
            worst = std::max(worst, std::abs(a[i] - b[i]));
        }
    return "first difference at sample " + std::to_string(first) + ", " + std::to_string(differ) +
           " samples differ, by at most " + std::to_string(worst);
}

// Level of a channel relative to a reference, in dB, over [from, to).
inline double RelativeDb(const std::vector<int16_t> &played, const std::vector<int16_t> &reference,
                         int channel, size_t from, size_t to)
{
    double p = 0, r = 0;
    for (size_t frame = from; frame < to; ++frame) {
        p += std::pow(played[2 * frame + channel], 2.0);
        r += std::pow(reference[2 * frame + channel], 2.0);
    }
    return 10.0 * std::log10(p / r);
}
