// The output on a real sound server, beside its peers, measured in the same
// run (server_bench.sh starts the server and makes the files):
//   server_bench play <file> <seconds> <server name> <pid>...
//       five slots' chains (the real Feeder, Unpacker and Speaker) playing
//       one file on libpulse, then on SDL2, then five `mpg123 -o pulse`:
//       player CPU, server CPU (summed over the server's processes, and
//       each apart) and context switches per stream per audio second;
//       then the time to stop and close five playing streams;
//   server_bench chains <file> <seconds>
//       only the five chains on libpulse, for as long: for a profiler of
//       the server beside them;
//   server_bench decode <file> <sink folder>
//       the whole chain, open included, into the fast file sink (what
//       server_bench.sh measures under callgrind beside `mpg123 -t`).
// Goals: player CPU at most 1.2 times mpg123's, server CPU at most 1.0
// times, close at most 100 ms. Figures only; nothing fails on them.

#include "support/PluginChain.h"

#include <dirent.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

extern char **environ;

namespace {

using TClock = std::chrono::steady_clock;
constexpr int kSlots = 5;

struct TUsage {
    double Cpu = 0;         // seconds
    double Switches = 0;    // voluntary and involuntary, all threads
};

TUsage Self()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    TUsage t;
    t.Cpu = double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
    t.Switches = double(u.ru_nvcsw + u.ru_nivcsw);
    return t;
}

// Another process's CPU and context switches, summed over its threads:
// the scheduler's own count of each thread's time (schedstat, in ns), as
// a server's share is a few clock ticks a second.
TUsage Of(pid_t pid)
{
    TUsage t;
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    if (DIR *d = opendir(tasks.c_str())) {
        while (dirent *e = readdir(d)) {
            if (e->d_name[0] == '.')
                continue;
            const std::string task = tasks + "/" + e->d_name;
            std::ifstream sched(task + "/schedstat");
            long long ns = 0;
            if (sched >> ns)
                t.Cpu += double(ns) / 1e9;
            std::ifstream status(task + "/status");
            std::string line;
            while (std::getline(status, line))
                if (line.find("ctxt_switches:") != std::string::npos)
                    t.Switches += std::atof(line.substr(line.find(':') + 1).c_str());
        }
        closedir(d);
    }
    return t;
}

TUsage Minus(TUsage a, TUsage b) { return {a.Cpu - b.Cpu, a.Switches - b.Switches}; }

// The sound server's processes: what they cost together, and each apart.
struct TServer {
    std::string Name;
    std::vector<pid_t> Pids;
    std::vector<std::string> Names; // each process's command name
};
std::vector<TUsage> Each(const TServer &server)
{
    std::vector<TUsage> each;
    for (pid_t p : server.Pids)
        each.push_back(Of(p));
    return each;
}
std::vector<TUsage> Minus(const std::vector<TUsage> &a, const std::vector<TUsage> &b)
{
    std::vector<TUsage> d;
    for (size_t i = 0; i < a.size() && i < b.size(); ++i)
        d.push_back(Minus(a[i], b[i]));
    return d;
}
double CpuSum(const std::vector<TUsage> &each)
{
    double cpu = 0;
    for (const TUsage &u : each)
        cpu += u.Cpu;
    return cpu;
}
std::string CommandOf(pid_t pid)
{
    std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
    std::string name;
    std::getline(comm, name);
    return name.empty() ? std::to_string(pid) : name;
}

struct TSlot {
    TSlot(const TLoadedPlugin &feeder, const TLoadedPlugin &unpacker, const TLoadedPlugin &speaker, const char *file)
    {
        feeder.Fill(Reader);
        unpacker.Fill(Decoder);
        speaker.Fill(Output);
        Reader.ReaderOption = TP_READER_OPTION;
        Reader.FileName = file;
        Decoder.Source = &Reader;
        Output.Source = &Decoder;
    }
    TPluginRecord Reader{}, Decoder{}, Output{};
    std::thread Worker;
};

struct TRow {
    const char *Name;
    double Cpu, Server, Switches; // per stream per audio second: ms, ms, count
    std::vector<double> Each;     // the server's processes, ms per stream per audio second
    double ServerSwitches = 0;    // the server's, per stream per audio second
};

TRow RowOf(const char *name, TUsage player, const std::vector<TUsage> &server, double seconds)
{
    TRow row{name, player.Cpu * 1000 / seconds / kSlots, CpuSum(server) * 1000 / seconds / kSlots,
             player.Switches / seconds / kSlots, {}, 0};
    for (const TUsage &u : server) {
        row.Each.push_back(u.Cpu * 1000 / seconds / kSlots);
        row.ServerSwitches += u.Switches / seconds / kSlots;
    }
    return row;
}

void Print(const TRow &r, const TRow *peer, const TServer &server)
{
    std::printf("  %-22s player %6.2f ms   server %6.2f ms (", r.Name, r.Cpu, r.Server);
    for (size_t i = 0; i < r.Each.size() && i < server.Names.size(); ++i)
        std::printf("%s%s %.2f", i ? ", " : "", server.Names[i].c_str(), r.Each[i]);
    std::printf(")   switches %6.1f /s, server's %6.1f /s", r.Switches, r.ServerSwitches);
    if (peer != nullptr && peer->Cpu > 0 && peer->Server > 0)
        std::printf("   (%.2f x and %.2f x %s; server switches %.2f x)", r.Cpu / peer->Cpu, r.Server / peer->Server,
                    peer->Name, peer->ServerSwitches > 0 ? r.ServerSwitches / peer->ServerSwitches : 0.0);
    std::printf("\n");
}

// Five chains through Speaker.tpx on the backend the environment picks.
bool PlayChains(const char *name, const char *file, double seconds, const TServer &server, TRow &row,
                double &closeMs)
{
    TLoadedPlugin feeder(TP_READER_FILE_NAME), unpacker(TP_DECODER_FILE_NAME), speaker(TP_OUTPUT_FILE_NAME);
    std::vector<std::unique_ptr<TSlot>> slots;
    for (int i = 0; i < kSlots; ++i) {
        slots.push_back(std::make_unique<TSlot>(feeder, unpacker, speaker, file));
        TPluginRecord &out = slots.back()->Output;
        if (out.OpenStream(&out) == 0) {
            std::printf("  %s: OpenStream failed: %s\n", name, out.ErrorCode ? out.GetErrorText(&out) : "(the chain's)");
            for (auto &s : slots)
                if (s->Output.Opened)
                    s->Output.CloseStream(&s->Output);
            return false;
        }
        out.SetPosition(&out, 0);
    }
    for (auto &s : slots)
        s->Worker = std::thread([&out = s->Output] { out.PlayStream(&out, 0, out.GetLength(&out)); });
    std::this_thread::sleep_for(std::chrono::seconds(2)); // the server settles
    const TUsage self0 = Self();
    const std::vector<TUsage> server0 = Each(server);
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    const TUsage self = Minus(Self(), self0);
    const std::vector<TUsage> srv = Minus(Each(server), server0);
    bool ok = true;
    for (auto &s : slots)
        ok = ok && s->Output.ErrorCode == 0;
    row = RowOf(name, self, srv, seconds);

    // As the window closes: stop all, wait for each run, close each.
    const auto closing = TClock::now();
    for (auto &s : slots)
        s->Output.StopStream(&s->Output);
    for (auto &s : slots)
        s->Worker.join();
    for (auto &s : slots)
        s->Output.CloseStream(&s->Output);
    closeMs = std::chrono::duration<double, std::milli>(TClock::now() - closing).count();
    if (!ok)
        std::printf("  %s: a stream failed while playing\n", name);
    return ok;
}

bool PlayMpg123(const char *file, double seconds, const TServer &server, TRow &row)
{
    std::vector<pid_t> players;
    for (int i = 0; i < kSlots; ++i) {
        const char *argv[] = {"mpg123", "-q", "-o", "pulse", file, nullptr};
        pid_t pid = 0;
        if (posix_spawnp(&pid, "mpg123", nullptr, nullptr, const_cast<char **>(argv), environ) != 0) {
            std::printf("  cannot start mpg123\n");
            break;
        }
        players.push_back(pid);
    }
    std::this_thread::sleep_for(std::chrono::seconds(2));
    const auto sum = [&] {
        TUsage t;
        for (pid_t p : players) {
            const TUsage u = Of(p);
            t.Cpu += u.Cpu;
            t.Switches += u.Switches;
        }
        return t;
    };
    const TUsage players0 = sum();
    const std::vector<TUsage> server0 = Each(server);
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    const TUsage play = Minus(sum(), players0);
    const std::vector<TUsage> srv = Minus(Each(server), server0);
    row = RowOf("5 x mpg123 -o pulse", play, srv, seconds);
    for (pid_t p : players) {
        kill(p, SIGTERM);
        waitpid(p, nullptr, 0);
    }
    return players.size() == kSlots;
}

int Play(const char *file, double seconds, const TServer &server)
{
    std::printf("five streams of one file on a private %s, per stream per audio second over %.0f s:\n",
                server.Name.c_str(), seconds);
    TRow mpg{}, pulse{}, sdl{};
    double pulseClose = 0, sdlClose = 0;
    const bool haveMpg = PlayMpg123(file, seconds, server, mpg);
    setenv("QUINTUNE_SPEAKER_BACKEND", "pulse", 1);
    const bool havePulse = PlayChains("Quintune on libpulse", file, seconds, server, pulse, pulseClose);
    setenv("QUINTUNE_SPEAKER_BACKEND", "sdl", 1);
    setenv("SDL_AUDIODRIVER", "pulseaudio", 1);
    const bool haveSdl = PlayChains("Quintune on SDL2", file, seconds, server, sdl, sdlClose);
    if (haveMpg)
        Print(mpg, nullptr, server);
    if (havePulse)
        Print(pulse, haveMpg ? &mpg : nullptr, server);
    if (haveSdl)
        Print(sdl, haveMpg ? &mpg : nullptr, server);
    std::printf("  goals: player at most 1.20 x, server at most 1.00 x mpg123's\n");
    if (havePulse)
        std::printf("close with five streams playing: libpulse %.1f ms, SDL2 %.1f ms (goal: at most 100 ms)\n",
                    pulseClose, sdlClose);
    return havePulse && haveMpg ? 0 : 1;
}

int Chains(const char *file, double seconds)
{
    setenv("QUINTUNE_SPEAKER_BACKEND", "pulse", 1);
    TRow row{};
    double closeMs = 0;
    return PlayChains("Quintune on libpulse", file, seconds, TServer{}, row, closeMs) ? 0 : 1;
}

int Decode(const char *file, const char *sink)
{
    setenv("QUINTUNE_SPEAKER_SINK", sink, 1);
    setenv("QUINTUNE_SPEAKER_SINK_FAST", "1", 1);
    TLoadedPlugin feeder(TP_READER_FILE_NAME), unpacker(TP_DECODER_FILE_NAME), speaker(TP_OUTPUT_FILE_NAME);
    TSlot slot(feeder, unpacker, speaker, file);
    TPluginRecord &out = slot.Output;
    if (out.OpenStream(&out) == 0)
        return 1;
    out.SetPosition(&out, 0);
    out.PlayStream(&out, 0, out.GetLength(&out));
    const bool ok = out.ErrorCode == 0;
    out.CloseStream(&out);
    return ok ? 0 : 1;
}

} // namespace

int main(int argc, char **argv)
{
    const std::string what = argc > 1 ? argv[1] : "";
    if (what == "play" && argc > 5) {
        TServer server{argv[4], {}, {}};
        for (int i = 5; i < argc; ++i) {
            server.Pids.push_back(static_cast<pid_t>(std::atoi(argv[i])));
            server.Names.push_back(CommandOf(server.Pids.back()));
        }
        return Play(argv[2], std::atof(argv[3]), server);
    }
    if (what == "chains" && argc > 3)
        return Chains(argv[2], std::atof(argv[3]));
    if (what == "decode" && argc > 3)
        return Decode(argv[2], argv[3]);
    std::fprintf(stderr, "usage: server_bench play <file> <seconds> <server name> <pid>... | chains <file> <seconds> | "
                         "decode <file> <sink folder>\n");
    return 2;
}
