// Opening files of every kind through the real Feeder and Unpacker
// (OpenStream and GetLength, as the window does) beside `cat FILE >
// /dev/null` of the same file in the same run, both in the page cache:
// a pass over the file cannot be faster than cat reads it. Median of
// three of each, taken in turn. Prints a table, never fails on time.

#include "LongFiles.h"
#include "support/PluginChain.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

extern char **environ;

namespace {

using Clock = std::chrono::steady_clock;

double Milliseconds(Clock::time_point since)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - since).count();
}

// The wall time of the whole `cat path > /dev/null`, exec included.
double CatMilliseconds(const std::string &path)
{
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    std::string name = "cat", file = path;
    char *argv[] = {name.data(), file.data(), nullptr};
    const auto start = Clock::now();
    pid_t pid = 0;
    int status = 0;
    const bool ran = posix_spawnp(&pid, "cat", &actions, nullptr, argv, environ) == 0
                     && waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    const double ms = Milliseconds(start);
    posix_spawn_file_actions_destroy(&actions);
    return ran ? ms : -1;
}

// One open and its length in frames (whatever the unit of a long stream's
// positions), or -1; with the reader's option as the host sets it, or a
// smaller read-ahead, which tells the reader's first fill from the rest.
double OpenMilliseconds(const std::string &path, double *frames, int64_t readAhead = TP_READER_OPTION)
{
    TChain chain;
    chain.Reader.ReaderOption = readAhead;
    const auto start = Clock::now();
    if (!chain.Open(path))
        return -1;
    const int32_t length = chain.Decoder.GetLength(&chain.Decoder);
    const double ms = Milliseconds(start);
    const TPluginFormat *format = chain.Decoder.GetFormat(&chain.Decoder);
    *frames = double(length) * format->SampleRate / format->Rate;
    chain.Decoder.CloseStream(&chain.Decoder);
    return ms;
}

double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

} // namespace

int main()
{
    if (!longfiles::MakeLongFiles()) {
        std::fprintf(stderr, "could not make the audio with sox, lame and cat\n");
        return 1;
    }
    const std::pair<const char *, std::string> kinds[] = {
        {"tagged 10 min, 320 kbit/s", longfiles::Tagged10min},
        {"tagged 3 h, 128 kbit/s", longfiles::Tagged3h},
        {"tagged 7 h, 320 kbit/s (1 GB)", longfiles::TaggedGigabyte},
        {"tagless 3 h, 320 kbit/s", longfiles::Tagless3h},
        {"250 joined 3-min pieces, ID3v2 each", longfiles::JoinedId3},
        {"tagless 30 h, 8 kbit/s", longfiles::Tagless30hSmall},
    };
    constexpr int Rounds = 3;
    std::printf("%-38s %10s %10s %7s %12s %14s %7s\n", "file (page cache)", "open ms", "cat ms", "ratio", "frames",
                "64 KiB open ms", "ratio");
    for (const auto &[label, path] : kinds) {
        Warm(path);
        std::vector<double> opens, cats, smallOpens;
        double frames = 0;
        for (int round = 0; round < Rounds; ++round) {
            cats.push_back(CatMilliseconds(path));
            opens.push_back(OpenMilliseconds(path, &frames));
            smallOpens.push_back(OpenMilliseconds(path, &frames, 64 << 10));
        }
        const double open = Median(opens), cat = Median(cats), smallOpen = Median(smallOpens);
        if (open < 0 || cat < 0) {
            std::printf("%-38s the open or cat failed\n", label);
            continue;
        }
        std::printf("%-38s %10.2f %10.2f %7.2f %12.0f %14.2f %7.2f\n", label, open, cat, open / cat, frames, smallOpen,
                    smallOpen / cat);
    }
    std::printf("goal: every open at most 1.2 x cat of the same file; the 64 KiB columns open with a reader\n"
                "read-ahead of 64 KiB instead of the host's 4 MiB, which the first small read fills whole\n");
    return 0;
}
