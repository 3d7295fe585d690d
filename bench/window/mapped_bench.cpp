// From exec to the window mapped, as a user meets a start: the real program
// against its peers (bare Qt windows of the same size), in turn, in one X
// server (the one in DISPLAY, with no window manager). A run watches the
// root window for its children's map, starts the command and stops the
// clock at the first top-level window mapped; the process is ended before
// the next. Prints each one's median and the program's ratio to each peer,
// the goal being the last peer's; never fails on time. With MAPPED_CPUS
// set (a list such as "6,7" or "4-5"), every command runs on those cores
// alone, so that the X server and this tool can be kept off them.
//
//   mapped_bench_tool RUNS -- PROGRAM [ARGS...] -- PEER [ARGS...] [-- PEER...]

#include <xcb/xcb.h>

#include <sched.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <poll.h>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

struct TCommand {
    std::string Label;
    std::vector<char *> Args;  // ends in nullptr
};

double Monotonic(Clock::time_point moment)
{
    return std::chrono::duration<double, std::milli>(moment.time_since_epoch()).count();
}

// Ends the child: TERM, then KILL after 5 s.
void End(pid_t pid)
{
    kill(pid, SIGTERM);
    for (int i = 0; i < 500; ++i) {
        if (waitpid(pid, nullptr, WNOHANG) == pid)
            return;
        usleep(10000);
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
}

// Waits until a child of the root is mapped, at most 20 s; false when none
// was, or the connection broke.
bool WaitForMap(xcb_connection_t *connection)
{
    const auto deadline = Clock::now() + std::chrono::seconds(20);
    pollfd watched{xcb_get_file_descriptor(connection), POLLIN, 0};
    while (Clock::now() < deadline) {
        while (xcb_generic_event_t *event = xcb_poll_for_event(connection)) {
            const bool mapped = (event->response_type & 0x7F) == XCB_MAP_NOTIFY;
            std::free(event);
            if (mapped)
                return true;
        }
        if (xcb_connection_has_error(connection))
            return false;
        poll(&watched, 1, 100);
    }
    return false;
}

// The cores of a list such as "1,3-4"; none when it is empty or malformed.
std::optional<cpu_set_t> ReadCpus(const char *list)
{
    cpu_set_t cpus;
    CPU_ZERO(&cpus);
    const char *at = list;
    while (*at) {
        char *end = nullptr;
        const long first = std::strtol(at, &end, 10);
        long last = first;
        if (end == at)
            return std::nullopt;
        if (*end == '-') {
            at = end + 1;
            last = std::strtol(at, &end, 10);
            if (end == at)
                return std::nullopt;
        }
        if (first < 0 || last < first || last >= CPU_SETSIZE)
            return std::nullopt;
        for (long cpu = first; cpu <= last; ++cpu)
            CPU_SET(cpu, &cpus);
        if (*end == ',')
            ++end;
        else if (*end)
            return std::nullopt;
        at = end;
    }
    return CPU_COUNT(&cpus) ? std::optional<cpu_set_t>(cpus) : std::nullopt;
}

// One run: milliseconds from the fork to the map, or none.
std::optional<double> Run(xcb_connection_t *connection, const TCommand &command, const cpu_set_t *cpus)
{
    // Whatever an earlier run left in the queue is not this run's.
    while (xcb_generic_event_t *event = xcb_poll_for_event(connection))
        std::free(event);
    const auto start = Clock::now();
    const pid_t pid = fork();
    if (pid < 0)
        return std::nullopt;
    if (pid == 0) {
        if (cpus && sched_setaffinity(0, sizeof *cpus, cpus) != 0)
            _exit(126);
        execvp(command.Args[0], command.Args.data());
        _exit(127);
    }
    const bool mapped = WaitForMap(connection);
    const auto end = Clock::now();
    // With MAPPED_TRACE set, the two moments on the monotonic clock, to set
    // beside what the program prints of its own.
    if (std::getenv("MAPPED_TRACE"))
        std::fprintf(stderr, "%s: started %.2f, mapped %.2f\n", command.Label.c_str(), Monotonic(start), Monotonic(end));
    End(pid);
    if (!mapped)
        return std::nullopt;
    return std::chrono::duration<double, std::milli>(end - start).count();
}

double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// RUNS -- PROGRAM... -- PEER... [-- PEER...]: the commands, or an empty list.
std::vector<TCommand> ReadCommands(int argc, char **argv)
{
    std::vector<TCommand> commands;
    for (int i = 2; i < argc; ++i) {
        if (std::strcmp(argv[i], "--") == 0) {
            commands.push_back({});
            continue;
        }
        if (commands.empty())
            return {};
        commands.back().Label += (commands.back().Args.empty() ? "" : " ") + std::string(argv[i]);
        commands.back().Args.push_back(argv[i]);
    }
    if (commands.size() < 2)
        return {};
    for (TCommand &command : commands) {
        if (command.Args.empty())
            return {};
        command.Args.push_back(nullptr);
    }
    return commands;
}

} // namespace

int main(int argc, char **argv)
{
    const int runs = argc > 1 ? std::atoi(argv[1]) : 0;
    std::vector<TCommand> commands = ReadCommands(argc, argv);
    if (runs <= 0 || commands.empty()) {
        std::fprintf(stderr, "usage: %s RUNS -- PROGRAM [ARGS...] -- PEER [ARGS...] [-- PEER...]\n", argv[0]);
        return 2;
    }
    std::optional<cpu_set_t> cpus;
    if (const char *list = std::getenv("MAPPED_CPUS"); list && *list) {
        cpus = ReadCpus(list);
        if (!cpus) {
            std::fprintf(stderr, "MAPPED_CPUS=%s is not a list of cores\n", list);
            return 2;
        }
    }
    xcb_connection_t *connection = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(connection)) {
        std::fprintf(stderr, "no X server in DISPLAY\n");
        return 1;
    }
    xcb_screen_t *screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
    const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
    xcb_change_window_attributes(connection, screen->root, XCB_CW_EVENT_MASK, &mask);
    xcb_flush(connection);

    std::vector<std::vector<double>> times(commands.size());
    // In turn, so that both meet the same state of the machine.
    for (int run = 0; run < runs; ++run) {
        for (size_t c = 0; c < commands.size(); ++c) {
            const std::optional<double> ms = Run(connection, commands[c], cpus ? &*cpus : nullptr);
            if (!ms) {
                std::fprintf(stderr, "%s mapped no window\n", commands[c].Label.c_str());
                return 1;
            }
            times[c].push_back(*ms);
        }
    }
    std::printf("exec to the window mapped, median of %d runs in turn%s%s:\n", runs,
                cpus ? ", each on cores " : "", cpus ? std::getenv("MAPPED_CPUS") : "");
    for (size_t c = 0; c < commands.size(); ++c) {
        std::printf("  %-60s %7.1f ms", commands[c].Label.c_str(), Median(times[c]));
        if (c > 0)
            std::printf("  ratio %.2f", Median(times[0]) / Median(times[c]));
        std::printf("  runs:");
        for (double t : times[c])
            std::printf(" %.1f", t);
        std::printf("\n");
    }
    std::printf("goal: a ratio of at most 1.10 to the last peer\n");
    xcb_disconnect(connection);
    return 0;
}
