// Decoding through Feeder and Unpacker against libmpg123 on its own, and
// opening a long file with its exact length. Prints figures, never fails
// on time.

#include "support/PluginChain.h"

#include <benchmark/benchmark.h>
#include <mpg123.h>

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <map>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

const std::string AudioDir = DECODE_BENCH_DIR;
const std::string DecodeFile = AudioDir + "/decode-60s-192k.mp3";
const std::string LongFile = AudioDir + "/long-600s-320k.mp3";

// sox synthesizes, lame encodes; made once and kept for later runs.
bool MakeAudio(const std::string &path, int seconds, int kbits)
{
    if (std::filesystem::exists(path))
        return true;
    std::filesystem::create_directories(AudioDir);
    std::string part = path + ".part";
    std::string command = "sox -R -D -n -r 44100 -c 2 -b 16 -t wav - synth " + std::to_string(seconds)
        + " sine 100-4000 sine 3000-200 gain -6 2>/dev/null | lame --quiet -b " + std::to_string(kbits)
        + " - '" + part + "'";
    if (std::system(command.c_str()) != 0)
        return false;
    std::filesystem::rename(part, path);
    return true;
}

constexpr int32_t ChunkBytes = 16384;

void BM_DecodeThroughChain(benchmark::State &state)
{
    TChain chain;
    if (!chain.Open(DecodeFile)) {
        state.SkipWithError("open failed");
        return;
    }
    std::vector<char> buffer(ChunkBytes);
    int64_t bytes = 0;
    for (auto _ : state) {
        chain.Decoder.SetPosition(&chain.Decoder, 0);
        for (;;) {
            int32_t got = chain.Decoder.ChainRead(&chain.Decoder, buffer.data(), ChunkBytes);
            if (got <= 0)
                break;
            bytes += got;
        }
    }
    state.SetBytesProcessed(bytes);
}

void BM_DecodeLibmpg123Direct(benchmark::State &state)
{
    int fd = open(DecodeFile.c_str(), O_RDONLY | O_CLOEXEC);
    mpg123_handle *h = mpg123_new(nullptr, nullptr);
    if (fd < 0 || !h) {
        state.SkipWithError("open failed");
        return;
    }
    long rate = 0;
    int channels = 0, encoding = 0;
    if (mpg123_param(h, MPG123_ADD_FLAGS, MPG123_GAPLESS | MPG123_QUIET, 0) != MPG123_OK
        || mpg123_format_none(h) != MPG123_OK
        || mpg123_format(h, 44100, MPG123_STEREO, MPG123_ENC_SIGNED_16) != MPG123_OK
        || mpg123_open_fd(h, fd) != MPG123_OK
        || mpg123_getformat(h, &rate, &channels, &encoding) != MPG123_OK) {
        state.SkipWithError("libmpg123 setup failed");
        return;
    }
    std::vector<unsigned char> buffer(ChunkBytes);
    int64_t bytes = 0;
    for (auto _ : state) {
        if (mpg123_seek(h, 0, SEEK_SET) < 0) {
            state.SkipWithError("seek failed");
            break;
        }
        for (;;) {
            size_t done = 0;
            int rc = mpg123_read(h, buffer.data(), buffer.size(), &done);
            bytes += int64_t(done);
            if (rc != MPG123_OK && rc != MPG123_NEW_FORMAT)
                break;
        }
    }
    state.SetBytesProcessed(bytes);
    mpg123_delete(h);
    close(fd);
}

void BM_OpenLongExactLength(benchmark::State &state)
{
    int32_t length = 0;
    for (auto _ : state) {
        TChain chain;
        if (!chain.Open(LongFile)) {
            state.SkipWithError("open failed");
            break;
        }
        length = chain.Decoder.GetLength(&chain.Decoder);
        chain.Decoder.CloseStream(&chain.Decoder);
    }
    state.counters["frames"] = double(length);
}

BENCHMARK(BM_DecodeThroughChain)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_DecodeLibmpg123Direct)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_OpenLongExactLength)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

// Keeps the per-iteration times of each run for the summary.
class TSummary : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run> &runs) override
    {
        for (const Run &run : runs)
            if (run.run_type == Run::RT_Iteration && !run.error_occurred) {
                CpuTime[run.run_name.function_name] = run.GetAdjustedCPUTime();
                RealTime[run.run_name.function_name] = run.GetAdjustedRealTime();
            }
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> CpuTime, RealTime;
};

} // namespace

int main(int argc, char **argv)
{
    if (!MakeAudio(DecodeFile, 60, 192) || !MakeAudio(LongFile, 600, 320)) {
        std::fprintf(stderr, "could not make the audio with sox and lame\n");
        return 1;
    }
    benchmark::Initialize(&argc, argv);
    TSummary summary;
    benchmark::RunSpecifiedBenchmarks(&summary);
    benchmark::Shutdown();

    auto &cpu = summary.CpuTime;
    if (cpu.count("BM_DecodeThroughChain") && cpu.count("BM_DecodeLibmpg123Direct"))
        std::printf("decode CPU-time ratio libmpg123 alone / through Feeder+Unpacker: %.3f (goal >= 0.98)\n",
                    cpu["BM_DecodeLibmpg123Direct"] / cpu["BM_DecodeThroughChain"]);
    if (summary.RealTime.count("BM_OpenLongExactLength"))
        std::printf("open of a 10-minute 320 kbit/s file with exact length: %.1f ms (goal <= 50 ms)\n",
                    summary.RealTime["BM_OpenLongExactLength"]);
    return 0;
}
