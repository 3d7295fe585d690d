#pragma once

// The real plug-ins, loaded from the program's folder, driven through the
// real slot operations, with the Speaker writing to its file sink.

#include "support/PluginFolder.h"
#include "plugin/Plugins.h"
#include "support/RecordingSlotUi.h"
#include "slot/SlotControl.h"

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

// 16-bit stereo frames as the sink wrote them.
struct TPcm {
    uint32_t Rate = 0;
    std::vector<int16_t> Samples; // interleaved left, right

    size_t Frames() const { return Samples.size() / 2; }
};

inline TPcm ReadWav(const std::string &path)
{
    TPcm pcm;
    std::ifstream in(path, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (bytes.size() < 44 || std::memcmp(bytes.data(), "RIFF", 4) != 0)
        return pcm;
    std::memcpy(&pcm.Rate, bytes.data() + 24, 4);
    // Walk the chunks to "data".
    size_t at = 12;
    while (at + 8 <= bytes.size()) {
        uint32_t size;
        std::memcpy(&size, bytes.data() + at + 4, 4);
        if (std::memcmp(bytes.data() + at, "data", 4) == 0) {
            const size_t available = std::min<size_t>(size, bytes.size() - at - 8);
            pcm.Samples.resize(available / 2);
            std::memcpy(pcm.Samples.data(), bytes.data() + at + 8, pcm.Samples.size() * 2);
            break;
        }
        at += 8 + size;
    }
    return pcm;
}

// What the independent decoder makes of a file: 16-bit stereo, gapless.
inline std::vector<int16_t> Oracle(const std::string &file)
{
    const std::string command = "mpg123 -q -s -e s16 --stereo '" + file + "'";
    std::unique_ptr<FILE, int (*)(FILE *)> pipe(popen(command.c_str(), "r"), pclose);
    std::vector<int16_t> samples;
    if (!pipe)
        return samples;
    int16_t buffer[4096];
    size_t got;
    while ((got = std::fread(buffer, sizeof(int16_t), 4096, pipe.get())) > 0)
        samples.insert(samples.end(), buffer, buffer + got);
    return samples;
}

inline std::string Fixture(const std::string &name)
{
    return std::string(QUINTUNE_BUILD_DIR) + "/fixtures/" + name;
}

class ChainTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        setenv("QUINTUNE_SPEAKER_SINK", Sink.Str().c_str(), 1);
        setenv("QUINTUNE_SPEAKER_SINK_FAST", "1", 1);
        SetPluginFolders({QUINTUNE_BIN_DIR});
        TRecordingHostUi loaderUi;
        ASSERT_TRUE(LoadPlugins(loaderUi));
        for (int i = 0; i < SlotCount; ++i)
            Slots.push_back(CreateSlot(Ui));
    }

    void TearDown() override
    {
        for (auto it = Slots.rbegin(); it != Slots.rend(); ++it)
            DestroySlot(*it);
        UnloadPlugins();
        SetPluginFolders({});
        unsetenv("QUINTUNE_SPEAKER_SINK");
        unsetenv("QUINTUNE_SPEAKER_SINK_FAST");
    }

    // The sink file of the slot's n-th stream.
    std::string SinkFile(TPlaybackSlot *slot, int stream = 1)
    {
        char name[64];
        std::snprintf(name, sizeof name, "/speaker-0x%016llx-%d.wav",
                      static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(&slot->Output)), stream);
        return Sink.Str() + name;
    }

    // The sink file of the slot's latest stream.
    std::string LatestSinkFile(TPlaybackSlot *slot)
    {
        std::string latest;
        for (int stream = 1; stream < 1000; ++stream) {
            const std::string name = SinkFile(slot, stream);
            if (!std::filesystem::exists(name))
                break;
            latest = name;
        }
        return latest;
    }

    // Waits until the slot's run has ended, serving its boxes meanwhile.
    void WaitForEnd(TPlaybackSlot *slot)
    {
        Ui.WaitUntil([slot] { return !slot->Playing; });
    }

    TWatchdog Watchdog{std::chrono::seconds(120)};
    TPluginFolder Sink;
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
