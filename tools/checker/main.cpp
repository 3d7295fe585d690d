// tonepath-check: drives a folder's three plug-in libraries the way the
// player does and reports, step by step, where they break the contract of
// include/tonepath/plugin.h.
//
// The checks run in a child process, forked before anything is loaded
// (forking once plug-in threads exist is unsafe); the parent prints what
// the child reports and names the step in which it died, if it dies. In the
// child the main thread plays the window's thread, each of the five slots
// has a worker thread of its own for PlayStream, and a watchdog ends a call
// that does not return instead of letting the check hang.

#include "Bounded.h"
#include "Report.h"
#include "Steps.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <charconv>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace {

bool ParseMs(const char *text, int &out)
{
    const char *end = text + std::strlen(text);
    int value = 0;
    const auto [ptr, ec] = std::from_chars(text, end, value);
    if (ec != std::errc() || ptr != end || value <= 0 || value > 600000)
        return false;
    out = value;
    return true;
}

void Usage(FILE *to)
{
    std::fputs(
        "usage: tonepath-check [options] <plug-in folder> <MPEG audio file>\n"
        "Loads Feeder.tpx, Unpacker.tpx and Speaker.tpx from the folder as the player\n"
        "does and plays the file through five chains at once; prints PASS, FAIL or\n"
        "SKIP per step, WARN for what works but should not be so, and exits nonzero\n"
        "when any step fails.\n"
        "  --play-ms N          how long each chain plays before StopStream (1000)\n"
        "  --stop-timeout-ms N  how long PlayStream may take to return after StopStream (100)\n"
        "  --call-timeout-ms N  how long any other call may take (5000)\n",
        to);
}

} // namespace

int main(int argc, char **argv)
{
    TOptions options;
    std::vector<std::string> positional;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        int *target = arg == "--play-ms"           ? &options.PlayMs
                    : arg == "--stop-timeout-ms"   ? &options.StopTimeoutMs
                    : arg == "--call-timeout-ms"   ? &options.CallTimeoutMs
                                                   : nullptr;
        if (arg == "--help" || arg == "-h") {
            Usage(stdout);
            return 0;
        }
        if (target != nullptr) {
            if (i + 1 >= argc || !ParseMs(argv[i + 1], *target)) {
                std::fputs("tonepath-check: ", stderr);
                std::fwrite(arg.data(), 1, arg.size(), stderr);
                std::fputs(" needs a number of milliseconds\n", stderr);
                return 2;
            }
            ++i;
            continue;
        }
        if (arg.size() > 1 && arg[0] == '-') {
            Usage(stderr);
            return 2;
        }
        positional.emplace_back(arg);
    }
    if (positional.size() != 2) {
        Usage(stderr);
        return 2;
    }

    // Absolute, so that nothing is ever looked up relative to the current
    // folder.
    std::error_code error;
    options.Folder = std::filesystem::absolute(positional[0], error).lexically_normal().string();
    options.File = std::filesystem::absolute(positional[1], error).lexically_normal().string();
    while (options.Folder.size() > 1 && options.Folder.back() == '/')
        options.Folder.pop_back();
    if (!std::filesystem::is_directory(options.Folder, error)) {
        std::fputs("tonepath-check: not a folder: ", stderr);
        std::fputs(options.Folder.c_str(), stderr);
        std::fputc('\n', stderr);
        return 2;
    }
    if (!std::filesystem::is_regular_file(options.File, error)) {
        std::fputs("tonepath-check: not a file: ", stderr);
        std::fputs(options.File.c_str(), stderr);
        std::fputc('\n', stderr);
        return 2;
    }

    int pipeFds[2];
    if (pipe2(pipeFds, O_CLOEXEC) != 0) {
        std::perror("tonepath-check: pipe");
        return 2;
    }
    std::fflush(nullptr);
    const pid_t child = fork();
    if (child < 0) {
        std::perror("tonepath-check: fork");
        return 2;
    }
    if (child == 0) {
        close(pipeFds[0]);
        ReportTo(pipeFds[1]);
        StartWatchdog(options.CallTimeoutMs);
        RunSteps(options);
    }
    close(pipeFds[1]);
    return Supervise(pipeFds[0], child);
}
