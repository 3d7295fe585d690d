// The whole chain through the slot operations, on the Speaker's file sink:
// CPU per audio second per slot with five slots playing in real time, and
// how fast and how exactly a seek starts playing again. Each figure is
// printed beside an anchor measured in the same run.

#include "plugin/Plugins.h"
#include "slot/SlotControl.h"
#include "support/SinkFiles.h"
#include "support/Wav.h"

#include <benchmark/benchmark.h>
#include <mpg123.h>

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// No boxes expected; should one come, say so.
class TBenchUi : public TSlotUi {
public:
    void Terminate() override {}

protected:
    void ShowModal(const TBox &box) override { std::fprintf(stderr, "box: %s: %s\n", box.Caption.c_str(), box.Text.c_str()); }
    void PostServeRequest() override {}
};

// Holds both the made audio and the sink folders, so clearing it forces the audio to be made
// again.
const fs::path DataFolder = fs::path(QUINTUNE_BUILD_DIR) / "bench-data";

// A synthesized file, made once and kept between runs.
std::string Made(const std::string &name, int seconds, const std::string &lameOptions)
{
    const fs::path path = DataFolder / name;
    // Only the name is compared. A change of length or lame options needs a new name, or the file
    // from an earlier run is used as it is.
    if (fs::exists(path))
        return path.string();
    fs::create_directories(DataFolder);
    const std::string wav = (DataFolder / (name + ".wav")).string();
    // The steps are joined with &&, so a failure of sox or lame reaches std::system as a non-zero
    // status, and the WAV is removed only after a successful encode.
    const std::string command = "sox -q -n -r 44100 -c 2 -b 16 '" + wav + "' synth " + std::to_string(seconds) +
                                " sine 300-3000 sine 440 remix 1 2 gain -3 && lame --quiet " + lameOptions + " '" +
                                wav + "' '" + path.string() + "' && rm -f '" + wav + "'";
    if (std::system(command.c_str()) != 0) {
        std::fprintf(stderr, "could not make %s\n", path.c_str());
        std::exit(1);
    }
    return path.string();
}

// User plus system time of the whole process, all its threads together. The difference of two
// calls therefore includes work done on playback threads, not just on the caller's.
double CpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Plug-ins and slots for one benchmark pass. The sink variables are set before anything is loaded.
// They belong to the process and outlive the object, which is why the slow case unsets the fast
// flag instead of leaving it alone.
struct TChain {
    TChain(const fs::path &sink, bool fast)
    {
        fs::create_directories(sink);
        setenv("QUINTUNE_SPEAKER_SINK", sink.c_str(), 1);
        if (fast)
            setenv("QUINTUNE_SPEAKER_SINK_FAST", "1", 1);
        else
            unsetenv("QUINTUNE_SPEAKER_SINK_FAST");
        if (!LoadPlugins(Ui, {QUINTUNE_BIN_DIR}))
            std::exit(1);
        for (int i = 0; i < SlotCount; ++i)
            Slots.push_back(CreateSlot(Ui));
    }
    // Slots go first, newest to oldest, and the plug-ins after them. Ui is a member, so it is
    // still alive while this body runs.
    ~TChain()
    {
        for (auto it = Slots.rbegin(); it != Slots.rend(); ++it)
            DestroySlot(*it);
        UnloadPlugins();
    }
    TBenchUi Ui;
    std::vector<TPlaybackSlot *> Slots;
};

// Decodes from frame seek, at most frames of them, as interleaved stereo: two samples to a frame,
// hence the halving and doubling of sizes. If the open, the scan or the seek fails, the result is
// empty.
std::vector<int16_t> DecodeWithLibrary(const std::string &file, long seek = 0, size_t frames = SIZE_MAX)
{
    mpg123_handle *handle = mpg123_new(nullptr, nullptr);
    // Gapless decoding drops the encoder's delay and padding, so that frame numbers count from the
    // first sample of the real audio.
    mpg123_param(handle, MPG123_FLAGS, MPG123_GAPLESS, 0);
    std::vector<int16_t> samples;
    if (mpg123_open(handle, file.c_str()) == MPG123_OK && mpg123_scan(handle) == MPG123_OK &&
        mpg123_seek(handle, seek, SEEK_SET) >= 0) {
        std::vector<unsigned char> buffer(65536);
        size_t done = 0;
        while (samples.size() / 2 < frames) {
            const int rc = mpg123_read(handle, buffer.data(), buffer.size(), &done);
            const auto *pcm = reinterpret_cast<const int16_t *>(buffer.data());
            // Appended before rc is looked at, because a read that ends the stream can still
            // deliver bytes. done is in bytes, so half of it is the number of samples.
            samples.insert(samples.end(), pcm, pcm + done / 2);
            if (rc != MPG123_OK && rc != MPG123_NEW_FORMAT)
                break;
        }
    }
    mpg123_delete(handle);
    // Reads come in whole buffers of 65536 bytes, or 16384 frames, and can overshoot. For 176400
    // frames, eleven full buffers give 180224, and the surplus is cut here.
    if (samples.size() / 2 > frames)
        samples.resize(frames * 2);
    return samples;
}

void FiveSlotsInRealTime(benchmark::State &state)
{
    const std::string file = Made("ten-seconds-192.mp3", 10, "-b 192");
    // Well short of the ten-second file, so no slot runs out of audio while it is measured.
    const double audioSeconds = 4.0;
    for (auto _ : state) {
        // Anchor: the library alone decoding the same audio five times.
        const double anchorStart = CpuSeconds();
        for (int i = 0; i < SlotCount; ++i)
            benchmark::DoNotOptimize(DecodeWithLibrary(file, 0, size_t(audioSeconds * 44100)));
        const double anchorCpu = CpuSeconds() - anchorStart;

        TChain chain(DataFolder / "sink-five", false);
        for (TPlaybackSlot *slot : chain.Slots)
            OpenFile(slot, file);
        // Taken after the plug-ins are loaded and the files opened, so the figure covers starting
        // and playing only. The second reading comes before the slots are stopped.
        const double start = CpuSeconds();
        for (TPlaybackSlot *slot : chain.Slots)
            StartPlayback(slot);
        // This thread uses next to no CPU while it sleeps; what the clock gathers is the playback
        // itself.
        std::this_thread::sleep_for(std::chrono::duration<double>(audioSeconds));
        const double cpu = CpuSeconds() - start;
        for (TPlaybackSlot *slot : chain.Slots)
            StopPlayback(slot);

        // CPU milliseconds over slot-seconds: with five slots, 0.04 s of CPU in 4 s gives 40 / 20
        // = 2 ms.
        const double perSlot = cpu * 1000.0 / (audioSeconds * SlotCount);
        const double anchorPerSlot = anchorCpu * 1000.0 / (audioSeconds * SlotCount);
        state.counters["cpu_ms_per_audio_s_per_slot"] = perSlot;
        state.counters["anchor_library_decode_ms"] = anchorPerSlot;
        std::printf("five slots in real time: %.3f ms CPU per audio second per slot (goal <= 4); "
                    "the library's decode alone: %.3f ms\n", perSlot, anchorPerSlot);
    }
}
// One iteration, as the body takes its own measurements. The time the framework reports also
// includes the anchor and the loading; the counters hold the real figures.
BENCHMARK(FiveSlotsInRealTime)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void SeekToFirstFrame(benchmark::State &state)
{
    const std::string file = Made("ten-minutes-320.mp3", 600, "-b 320");
    const int seeks = 60;
    for (auto _ : state) {
        const fs::path sink = DataFolder / "sink-seek";
        // The count of frames written starts at zero, which holds only if no sink file is left
        // from an earlier run.
        fs::remove_all(sink);
        TChain chain(sink, false);
        TPlaybackSlot *slot = chain.Slots[0];
        OpenFile(slot, file);
        const int32_t length = StreamLength(slot);
        // A fixed seed, so that runs with the same library seek to the same places.
        std::mt19937 random(20261218);
        std::vector<double> latencies, anchors;
        long sampleErrors = 0, checked = 0;
        size_t written = 0; // frames in the sink file before this run
        for (int i = 0; i < seeks; ++i) {
            // Stays a second away from the end, so that there is audio to play after every seek.
            const int32_t target = std::uniform_int_distribution<int32_t>(0, length - 44100)(random);
            const auto t0 = Clock::now();
            SeekTo(slot, target);
            while (StreamPosition(slot) <= target)
                std::this_thread::yield();
            latencies.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
            // About 1323 more frames, enough to leave a middle part once both ramps are taken off.
            std::this_thread::sleep_for(std::chrono::milliseconds(30));
            StopPlayback(slot);

            // The frames this run wrote must be the source from target on,
            // outside the 5 ms ramps at either end.
            const std::vector<int16_t> all = ReadWav(SinkFileName(sink.string(), &slot->Output, 1), true).Samples;
            // The sink file grows from run to run, so this run's part is whatever lies beyond the
            // frames counted before.
            const size_t runFrames = all.size() / 2 - written;
            // 5 ms is 220.5 frames; the division gives 220 and the added one rounds it up to 221.
            const size_t ramp = 44100 * 5 / 1000 + 1;
            // A run with nothing between its ramps is not compared, and adds nothing to the frames
            // checked.
            if (runFrames > 2 * ramp) {
                const std::vector<int16_t> expected = DecodeWithLibrary(file, target, runFrames);
                for (size_t f = ramp; f < runFrames - ramp && f < expected.size() / 2; ++f) {
                    // Counts frames, while sampleErrors counts single samples, so one bad frame
                    // can add two errors.
                    ++checked;
                    for (int c = 0; c < 2; ++c)
                        sampleErrors += all[2 * (written + f) + c] != expected[2 * f + c];
                }
            }
            // Updated even when the comparison was skipped, or the next run would be compared from
            // the wrong place.
            written = all.size() / 2;

            // Anchor: the library's own seek on an open handle.
            mpg123_handle *handle = mpg123_new(nullptr, nullptr);
            mpg123_open(handle, file.c_str());
            mpg123_scan(handle);
            // The open and the scan are done by now, so only the seek and the first read are
            // timed.
            const auto a0 = Clock::now();
            mpg123_seek(handle, target, SEEK_SET);
            // Room for one MPEG-1 Layer III frame: 1152 frames of two 16-bit samples.
            unsigned char frame[4608];
            size_t done = 0;
            mpg123_read(handle, frame, sizeof frame, &done);
            anchors.push_back(std::chrono::duration<double, std::milli>(Clock::now() - a0).count());
            mpg123_delete(handle);
        }
        std::sort(latencies.begin(), latencies.end());
        std::sort(anchors.begin(), anchors.end());
        // With 60 seeks the index is 0.99 * 59 = 58.41, cut to 58: the second slowest. The median
        // takes index 30, the upper of the two middle values.
        const double p99 = latencies[size_t(0.99 * double(latencies.size() - 1))];
        const double median = latencies[latencies.size() / 2];
        const double anchorP99 = anchors[size_t(0.99 * double(anchors.size() - 1))];
        state.counters["seek_p99_ms"] = p99;
        state.counters["seek_median_ms"] = median;
        // Errors are reported as a figure beside the times; they do not make the benchmark fail.
        state.counters["sample_errors"] = double(sampleErrors);
        state.counters["anchor_library_seek_p99_ms"] = anchorP99;
        std::printf("seek to first frame written, %d seeks in a 10-minute 320 kbit/s file: median %.2f ms, "
                    "p99 %.2f ms (goal <= 20); sample errors %ld in %ld frames checked (goal 0); "
                    "the library's own seek and first read: p99 %.2f ms\n",
                    seeks, median, p99, sampleErrors, checked, anchorP99);
    }
}
BENCHMARK(SeekToFirstFrame)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
