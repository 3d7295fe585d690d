// Helper of the live sound server tests (live_test.sh): drives Speaker.tpx
// on the private server the script started, through its native backend,
// and checks what the server shows and what its null sink's monitor
// records.
//   speaker_live names <Speaker.tpx>
//       three outputs named after their files; none on the server before
//       the first Play; a paused and a stopped one corked; none after close;
//   speaker_live lost <Speaker.tpx> <server pid>
//       five outputs play; the server is killed; every PlayStream returns
//       within 1 s with "The sound device was lost"; prints "restart" and
//       waits for a line on stdin (the script restarts the server); then
//       the next Play of each plays again;
//   speaker_live stall <Speaker.tpx> <server pid>
//       three outputs play; prints "reload" and waits for a line on stdin
//       (the script unloads the sink and loads it again): a run the server
//       dropped ends with "The sound device was lost". One plays again,
//       one plays and is stopped (its stream corked); then the server is
//       stopped (SIGSTOP). While it stands still, the reloaded one, the
//       corked one and a fourth that never played are played and stopped
//       at once, and the one that plays seeks and is paused and stopped
//       while the worker waits for the seek's fade to be taken: every
//       PlayStream returns within 100 ms of its StopStream, with no error.
//       Once the server goes on (SIGCONT) all four play again, and close;
//   speaker_live silent <Speaker.tpx>
//       on a server that never links a stream: OpenStream returns within
//       100 ms, PlayStream within 2 s with "No sound device could be
//       opened", and the record stays open for another try;
//   speaker_live heard <Speaker.tpx>
//       records the monitor while one output plays a 1 kHz sine through a
//       volume change and back, a pause and resume, a seek, a stop, a
//       new run from elsewhere, twice, one once the stream is corked, and a
//       stop followed at once by the close:
//       each is heard within 60 ms, and no step between neighbouring
//       samples is larger than the sine's own;
//   speaker_live paths <Speaker.tpx>
//       the same, for changes that follow one another closely: a resume
//       and a stop while a pause drains, a resume once corked, a seek while
//       paused, a pause or stop just after a volume change or a seek;
//       each is heard within 60 ms, a stop or seek while paused is not
//       heard at all, and no step is larger than the sine's own;
//   speaker_live unique <Speaker.tpx>
//       the real Feeder and Unpacker beside the Speaker, on files tagged
//       here: streams named "title - artist" from the tags (artists
//       joined by commas), the title alone, a lossy UTF-8 copy of a file name that is not UTF-8; a
//       second and third of one name get " (2)" and " (3)", and a name
//       given back at a close is taken again;
//   speaker_live dropout <Speaker.tpx>
//       records the monitor while one output plays a 1 kHz sine whose
//       decoder stalls until the server has run dry: once the decoder goes
//       on, the tone comes back with its fade-in, and with no step larger
//       than the sine's own (the cut where the server ran dry is the
//       server's, and not judged);
//   speaker_live position <Speaker.tpx>
//       records the monitor while one output plays a sweep from frame 0,
//       and then from where a seek landed: the sweep's frequency tells
//       which source frame is heard, and GetPosition is within 20 ms of it.
//   speaker_live held <Speaker.tpx> <profile> <server pid>
//       records the monitor while one output plays a 1 kHz sine and seeks
//       six times, each while the server is stopped (SIGSTOP) for 15 to
//       25 ms from just before the seek: the run goes on before the server
//       has answered what the seek's fade wrote, and it grants no room.
//       Each seek goes on right after its fade, with its fade-in;
// heard, paths, position and held take a timing profile after the plug-in:
//   window      (the default) as our window calls: a stop waited for once,
//               a seek of a running stream by SetPosition within the run;
//   other-host  a host that keeps to the contract but not to our window's
//               timing: it sends StopStream again every 5 ms while it waits
//               for PlayStream to return, seeks by a stop, SetPosition and
//               a PlayStream on a new thread (a paused slot is paused again
//               before that PlayStream).
// Under both, no start loses more than 2 ms, each start but the one from
// the first frame has its fade-in, and no seek leaves more than 10 ms of
// silence.
// Exit 0 when all is well, 1 otherwise, with the reason on stderr; the
// figures measured go to stdout.

#include "speaker/SpeakerHarness.h"
#include "support/PluginChain.h"
#include "support/TaggedAudio.h"

#include <pulse/error.h>
#include <pulse/simple.h>

#include <signal.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <iostream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using TClock = std::chrono::steady_clock;

constexpr uint32_t kRate = 48000;
constexpr double kAmplitude = 16384;
constexpr double kHz = 1000;

int Failures = 0;
#define CHECK(cond, ...)                                                                                               \
    do {                                                                                                               \
        if (!(cond)) {                                                                                                 \
            std::fprintf(stderr, "FAIL: " __VA_ARGS__);                                                                \
            std::fprintf(stderr, "\n");                                                                                \
            ++Failures;                                                                                                \
        }                                                                                                              \
    } while (0)

// Under the sanitizers the build runs several times slower, so what is
// heard when (delays, steps, the position) is printed but judged only in the
// plain build; everything else is judged in both.
const bool JudgeTiming = [] {
    const char *v = std::getenv("QUINTUNE_LIVE_TIMING");
    return v == nullptr || std::string(v) != "report";
}();
#define TIMING_CHECK(cond, ...)                                                                                        \
    do {                                                                                                               \
        if (JudgeTiming) {                                                                                             \
            CHECK(cond, __VA_ARGS__);                                                                                  \
        } else if (!(cond)) {                                                                                          \
            std::printf("not judged in this build: " __VA_ARGS__);                                                     \
            std::printf("\n");                                                                                         \
        }                                                                                                              \
    } while (0)

template <typename F>
bool WaitFor(F cond, std::chrono::milliseconds timeout)
{
    const auto end = TClock::now() + timeout;
    while (!cond()) {
        if (TClock::now() > end)
            return false;
        std::this_thread::sleep_for(2ms);
    }
    return true;
}

double Ms(TClock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// How the host calls the output: see the comment at the top.
enum class THost { Window, Other };
THost Host = THost::Window;

TSynthDecoder::TSignal Tone()
{
    return [](int64_t frame, int) {
        return static_cast<int16_t>(std::lround(kAmplitude * std::sin(2 * M_PI * kHz * static_cast<double>(frame) / kRate)));
    };
}

// One slot's chain as the host links it: a reader record holding the file
// name, the synthetic decoder, the output.
struct TSlot {
    TSlot(TGetInfo getInfo, std::string fileName, int32_t length, TSynthDecoder::TSignal signal = Tone())
        : FileName(std::move(fileName)), Decoder(kRate, 2, length, std::move(signal)), Out(getInfo, Decoder)
    {
        Reader.FileName = FileName.c_str();
        Decoder.Record.Source = &Reader;
    }
    TPluginRecord &R() { return Out.Record; }
    bool Open() { return R().OpenStream(&R()) != 0; }
    void Play()
    {
        Run = std::async(std::launch::async, [this] { R().PlayStream(&R(), 0, R().GetLength(&R())); });
    }
    bool Playing() const { return Run.valid() && Run.wait_for(0s) != std::future_status::ready; }
    // Stops a run and waits for it, bounded; the other host sends the
    // stop again every 5 ms while it waits.
    bool Stop()
    {
        R().StopStream(&R());
        if (!Run.valid() || Host == THost::Window)
            return !Run.valid() || Run.wait_for(5s) == std::future_status::ready;
        const auto end = TClock::now() + 5s;
        while (Run.wait_for(5ms) != std::future_status::ready) {
            if (TClock::now() > end)
                return false;
            R().StopStream(&R());
        }
        return true;
    }
    // A seek while the slot plays (paused: held by PauseStream): ours
    // within the run, the other host's by a new run from there.
    void Seek(int32_t to, bool paused = false)
    {
        if (Host == THost::Window) {
            R().SetPosition(&R(), to);
            return;
        }
        Stop();
        R().SetPosition(&R(), to);
        if (paused)
            R().PauseStream(&R());
        Play();
    }
    int32_t Position() { return R().GetPosition(&R()); }
    // The stream's name on the server: the file's name.
    std::string MediaName() const { return FileName.substr(FileName.rfind('/') + 1); }

    std::string FileName;
    TPluginRecord Reader{};
    TSynthDecoder Decoder;
    TOutput Out;
    std::future<void> Run;
};

// The server's streams, one record per sink input.
struct TSinkInput {
    std::string Application;
    std::string Icon;
    std::string Media;
    bool Corked = false;
};

std::vector<TSinkInput> SinkInputs()
{
    std::vector<TSinkInput> inputs;
    FILE *p = popen("timeout 5 pactl list sink-inputs 2>/dev/null", "r");
    if (p == nullptr)
        return inputs;
    char line[1024];
    const auto value = [](const std::string &l) {
        const auto q = l.find('"');
        const auto e = l.rfind('"');
        return q != std::string::npos && e > q ? l.substr(q + 1, e - q - 1) : std::string();
    };
    while (std::fgets(line, sizeof line, p) != nullptr) {
        const std::string l = line;
        if (l.rfind("Sink Input #", 0) == 0)
            inputs.emplace_back();
        else if (inputs.empty())
            continue;
        else if (l.find("Corked:") != std::string::npos)
            inputs.back().Corked = l.find("yes") != std::string::npos;
        else if (l.find("application.name = ") != std::string::npos)
            inputs.back().Application = value(l);
        else if (l.find("application.icon_name = ") != std::string::npos)
            inputs.back().Icon = value(l);
        else if (l.find("media.name = ") != std::string::npos)
            inputs.back().Media = value(l);
    }
    pclose(p);
    // The script's own stream that keeps the sink awake is not ours.
    std::erase_if(inputs, [](const TSinkInput &i) { return i.Application == "pacat"; });
    return inputs;
}

const TSinkInput *Find(const std::vector<TSinkInput> &inputs, const std::string &media)
{
    for (const auto &i : inputs)
        if (i.Media == media)
            return &i;
    return nullptr;
}

// Waits until the server shows what is wanted of one stream, or 2 s.
template <typename F>
bool WaitServer(F ok)
{
    return WaitFor([&] { return ok(SinkInputs()); }, 2000ms);
}

int Names(TGetInfo getInfo)
{
    const char *files[] = {"/music/First song.mp3", "/music/B-side/second.mp2", "third"};
    const char *names[] = {"First song.mp3", "second.mp2", "third"};
    std::vector<std::unique_ptr<TSlot>> slots;
    for (const char *f : files) {
        slots.push_back(std::make_unique<TSlot>(getInfo, f, 60 * kRate));
        CHECK(slots.back()->Open(), "OpenStream of %s failed", f);
    }
    if (Failures)
        return 1;
    CHECK(SinkInputs().empty(), "open streams that never played are on the server");
    for (auto &s : slots) {
        s->R().SetPosition(&s->R(), 0);
        s->Play();
    }
    for (auto &s : slots)
        CHECK(WaitFor([&] { return s->Position() > 0; }, 5000ms), "%s does not play", s->FileName.c_str());
    const bool shown = WaitServer([&](const std::vector<TSinkInput> &in) {
        return std::all_of(std::begin(names), std::end(names), [&](const char *n) { return Find(in, n) != nullptr; });
    });
    const auto inputs = SinkInputs();
    CHECK(shown, "the server does not show all three streams by their files' names (%zu shown)", inputs.size());
    for (const char *n : names) {
        const TSinkInput *i = Find(inputs, n);
        if (i == nullptr)
            continue;
        CHECK(i->Application == "Quintune", "stream %s: application \"%s\"", n, i->Application.c_str());
        // The icon the package installs, so that a mixer can show it.
        CHECK(i->Icon == "org.quintune.Quintune", "stream %s: icon \"%s\"", n, i->Icon.c_str());
        CHECK(!i->Corked, "stream %s is corked while it plays", n);
        std::printf("stream: application \"%s\", media \"%s\"\n", i->Application.c_str(), i->Media.c_str());
    }

    // Idle slots: paused, and stopped, hold no running stream.
    slots[0]->R().PauseStream(&slots[0]->R());
    CHECK(WaitServer([&](const auto &in) { const auto *i = Find(in, names[0]); return i == nullptr || i->Corked; }),
          "a paused stream is not corked");
    CHECK(slots[1]->Stop(), "StopStream does not end PlayStream");
    CHECK(WaitServer([&](const auto &in) { const auto *i = Find(in, names[1]); return i == nullptr || i->Corked; }),
          "a stopped stream is not corked");
    {
        const auto now = SinkInputs();
        const TSinkInput *third = Find(now, names[2]);
        CHECK(third != nullptr && !third->Corked, "the one still playing must not be corked");
    }
    slots[0]->R().ResumeStream(&slots[0]->R());
    CHECK(WaitServer([&](const auto &in) { const auto *i = Find(in, names[0]); return i != nullptr && !i->Corked; }),
          "a resumed stream is not running");

    // A stop while the end of the stream plays out: the server still
    // holds its last frames.
    {
        TSlot ending(getInfo, "ending", kRate);
        CHECK(ending.Open(), "OpenStream of ending failed");
        ending.R().SetPosition(&ending.R(), 0);
        ending.Play();
        CHECK(WaitFor([&] { return ending.Position() >= int32_t(kRate * 8 / 10); }, 5000ms), "ending does not play");
        const bool running = ending.Playing();
        CHECK(ending.Stop(), "StopStream does not end PlayStream");
        std::printf("stopped at %d of %u, %s\n", ending.Position(), kRate, running ? "while playing out" : "after it ended");
        CHECK(WaitServer([&](const auto &in) { const auto *i = Find(in, "ending"); return i == nullptr || i->Corked; }),
              "a stream stopped while its end plays out is not corked");
        ending.R().CloseStream(&ending.R());
    }

    for (auto &s : slots)
        CHECK(s->Stop(), "StopStream does not end PlayStream");
    for (auto &s : slots)
        s->R().CloseStream(&s->R());
    CHECK(WaitServer([](const auto &in) { return in.empty(); }), "closed streams stay on the server");
    return Failures ? 1 : 0;
}

int Lost(TGetInfo getInfo, pid_t server)
{
    std::vector<std::unique_ptr<TSlot>> slots;
    for (int i = 0; i < 5; ++i) {
        slots.push_back(std::make_unique<TSlot>(getInfo, "/music/slot" + std::to_string(i + 1) + ".mp3", 120 * kRate));
        CHECK(slots.back()->Open(), "OpenStream %d failed", i);
    }
    if (Failures)
        return 1;
    for (auto &s : slots) {
        s->R().SetPosition(&s->R(), 0);
        s->Play();
    }
    for (auto &s : slots)
        CHECK(WaitFor([&] { return s->Position() > static_cast<int32_t>(kRate / 10); }, 5000ms), "%s does not play", s->FileName.c_str());
    // The server dies while it carries all five.
    CHECK(WaitServer([&](const std::vector<TSinkInput> &in) {
              return std::all_of(slots.begin(), slots.end(), [&](const auto &s) {
                  const TSinkInput *i = Find(in, s->MediaName());
                  return i != nullptr && !i->Corked;
              });
          }),
          "the server does not show the five streams running");

    const auto killed = TClock::now();
    CHECK(kill(server, SIGKILL) == 0, "cannot kill the server %d", static_cast<int>(server));
    double slowest = 0;
    for (auto &s : slots) {
        const bool back = s->Run.wait_until(killed + 1000ms) == std::future_status::ready;
        CHECK(back, "%s: PlayStream did not return within 1 s of the server's death", s->FileName.c_str());
        if (!back) {
            s->Stop();
            continue;
        }
        slowest = std::max(slowest, Ms(TClock::now() - killed));
        TPluginRecord &r = s->R();
        CHECK(r.ErrorCode != 0, "%s: no ErrorCode after the server died", s->FileName.c_str());
        if (r.ErrorCode != 0)
            CHECK(std::string(r.GetErrorText(&r)) == "The sound device was lost", "%s: error text \"%s\"",
                  s->FileName.c_str(), r.GetErrorText(&r));
    }
    std::printf("lost server: all five PlayStream returned within %.1f ms\n", slowest);

    // The slots stay open; once the server is back, the next Play plays.
    std::printf("restart\n");
    std::fflush(stdout);
    std::string line;
    std::getline(std::cin, line);
    for (auto &s : slots) {
        s->R().SetPosition(&s->R(), kRate);
        s->Play();
    }
    for (auto &s : slots) {
        CHECK(WaitFor([&] { return s->Position() > static_cast<int32_t>(kRate + kRate / 10); }, 5000ms),
              "%s does not play again on the server that came back", s->FileName.c_str());
        CHECK(s->Playing() && s->R().ErrorCode == 0, "%s: the run after the server came back ended (%s)",
              s->FileName.c_str(), s->R().ErrorCode ? s->R().GetErrorText(&s->R()) : "no error");
    }

    // Closing five playing streams, as the window does: stop all, wait
    // for each, close each.
    const auto closing = TClock::now();
    for (auto &s : slots)
        s->R().StopStream(&s->R());
    for (auto &s : slots)
        CHECK(s->Stop(), "StopStream does not end PlayStream");
    // Those runs started well: the loss belonged to the run before.
    for (auto &s : slots)
        CHECK(s->R().ErrorCode == 0, "%s: a stop after the server came back reports \"%s\"", s->FileName.c_str(),
              s->R().GetErrorText(&s->R()));
    for (auto &s : slots)
        s->R().CloseStream(&s->R());
    std::printf("close with five streams playing: %.1f ms\n", Ms(TClock::now() - closing));
    return Failures ? 1 : 0;
}

// Prints a request for the script and waits for its answer.
void Ask(const char *request)
{
    std::printf("%s\n", request);
    std::fflush(stdout);
    std::string line;
    std::getline(std::cin, line);
}

// A server stopped by a signal for as long as this lives.
class TStalledServer {
public:
    explicit TStalledServer(pid_t server) : Server(server) { Stopped = kill(Server, SIGSTOP) == 0; }
    ~TStalledServer() { Resume(); }
    void Resume()
    {
        if (Stopped)
            kill(Server, SIGCONT);
        Stopped = false;
    }
    bool Stopped = false;

private:
    pid_t Server;
};

// Stops the runs at once; how long after its StopStream each came back.
std::vector<double> StopTimes(const std::vector<TSlot *> &slots)
{
    std::vector<TClock::time_point> stopped;
    for (TSlot *slot : slots) {
        stopped.push_back(TClock::now());
        slot->R().StopStream(&slot->R());
    }
    std::vector<double> times(slots.size(), -1);
    WaitFor(
        [&] {
            bool all = true;
            for (size_t i = 0; i < slots.size(); ++i) {
                if (times[i] < 0 && !slots[i]->Playing())
                    times[i] = Ms(TClock::now() - stopped[i]);
                all = all && times[i] >= 0;
            }
            return all;
        },
        5000ms);
    for (double &t : times)
        t = t < 0 ? 1e9 : t;
    return times;
}

int Stall(TGetInfo getInfo, pid_t server)
{
    const char *names[] = {"/music/playing.mp3", "/music/reloaded.mp3", "/music/corked.mp3", "/music/fresh.mp3"};
    std::vector<std::unique_ptr<TSlot>> slots;
    for (const char *name : names) {
        slots.push_back(std::make_unique<TSlot>(getInfo, name, 600 * kRate));
        CHECK(slots.back()->Open(), "OpenStream of %s failed", name);
    }
    if (Failures)
        return 1;
    TSlot &playing = *slots[0], &reloaded = *slots[1], &corked = *slots[2], &fresh = *slots[3];
    const auto play = [](TSlot &s, int32_t from) {
        s.R().SetPosition(&s.R(), from);
        s.Play();
    };
    const auto plays = [](TSlot &s, int32_t beyond) {
        return WaitFor([&] { return s.Position() > beyond; }, 5000ms);
    };
    for (TSlot *s : {&playing, &reloaded, &corked})
        play(*s, 0);
    for (TSlot *s : {&playing, &reloaded, &corked})
        CHECK(plays(*s, kRate / 10), "%s does not play", s->FileName.c_str());

    // The sink goes and comes back. PulseAudio drops the streams on it;
    // PipeWire moves them to another sink.
    Ask("reload");
    for (TSlot *s : {&playing, &reloaded, &corked}) {
        TPluginRecord &r = s->R();
        if (s->Run.wait_for(2s) != std::future_status::ready) {
            std::printf("%s was moved to another sink\n", s->FileName.c_str());
            CHECK(s->Stop(), "StopStream does not end PlayStream");
            continue;
        }
        CHECK(r.ErrorCode != 0 && std::string(r.GetErrorText(&r)) == "The sound device was lost",
              "%s after its sink was unloaded: %s", s->FileName.c_str(), r.ErrorCode ? r.GetErrorText(&r) : "no error");
    }
    // One plays, one holds its stream corked; the reloaded one has lost its
    // stream where the server dropped it, and the fresh one never had one.
    play(playing, kRate);
    play(corked, kRate);
    CHECK(plays(playing, kRate + kRate / 10) && plays(corked, kRate + kRate / 10),
          "the outputs do not play on the sink that came back");
    CHECK(corked.Stop(), "StopStream does not end PlayStream");
    CHECK(WaitServer([](const auto &in) { const auto *i = Find(in, "corked.mp3"); return i != nullptr && i->Corked; }),
          "a stopped stream is not corked");
    if (Failures)
        return 1;

    TStalledServer stall(server);
    CHECK(stall.Stopped, "cannot stop the server %d", static_cast<int>(server));
    std::this_thread::sleep_for(200ms);
    for (TSlot *s : {&reloaded, &corked, &fresh})
        play(*s, 2 * kRate);
    std::this_thread::sleep_for(50ms);
    const std::vector<double> starting = StopTimes({&reloaded, &corked, &fresh});
    // The one that plays seeks, whose fade the server does not take; then
    // a pause and a stop come while the worker waits for it.
    TPluginRecord &r = playing.R();
    r.SetPosition(&r, playing.Position() + kRate);
    std::this_thread::sleep_for(30ms);
    auto called = TClock::now();
    r.PauseStream(&r);
    const double pause = Ms(TClock::now() - called);
    std::this_thread::sleep_for(20ms);
    const double playingStop = StopTimes({&playing})[0];
    std::printf("while the server stands still, PlayStream returned after a stop: %.1f ms after the sink was "
                "reloaded, %.1f ms on a corked stream, %.1f ms on the first connection; after a seek, a pause took "
                "%.1f ms, the stop after it %.1f ms\n",
                starting[0], starting[1], starting[2], pause, playingStop);
    const char *starts[] = {"after the sink was reloaded", "on a corked stream", "on its first connection"};
    for (size_t i = 0; i < starting.size(); ++i)
        TIMING_CHECK(starting[i] <= 100, "PlayStream returned %.1f ms after a stop as it started %s", starting[i],
                     starts[i]);
    TIMING_CHECK(pause <= 100, "PauseStream took %.1f ms", pause);
    TIMING_CHECK(playingStop <= 100, "PlayStream returned %.1f ms after a stop while paused", playingStop);
    for (auto &s : slots) {
        CHECK(!s->Playing(), "%s: PlayStream did not return after its stop", s->FileName.c_str());
        CHECK(s->R().ErrorCode == 0, "%s: a stop while the server stood still reports \"%s\"", s->FileName.c_str(),
              s->R().GetErrorText(&s->R()));
    }
    stall.Resume();

    // Once the server goes on, each plays again.
    for (auto &s : slots) {
        if (s->Playing())
            s->Stop();
        play(*s, 3 * kRate);
    }
    for (auto &s : slots) {
        CHECK(plays(*s, 3 * kRate + kRate / 10), "%s does not play once the server goes on", s->FileName.c_str());
        CHECK(s->Playing() && s->R().ErrorCode == 0, "%s: the run after the stall ended (%s)", s->FileName.c_str(),
              s->R().ErrorCode ? s->R().GetErrorText(&s->R()) : "no error");
    }
    for (auto &s : slots)
        CHECK(s->Stop(), "StopStream does not end PlayStream");
    for (auto &s : slots)
        s->R().CloseStream(&s->R());
    CHECK(WaitServer([](const auto &in) { return in.empty(); }), "closed streams stay on the server");
    return Failures ? 1 : 0;
}

int Silent(TGetInfo getInfo)
{
    TSlot slot(getInfo, "/music/silent.mp3", 10 * kRate);
    TPluginRecord &r = slot.R();
    const auto opening = TClock::now();
    const bool opened = slot.Open();
    const double openMs = Ms(TClock::now() - opening);
    std::printf("OpenStream took %.1f ms\n", openMs);
    CHECK(opened, "OpenStream failed");
    CHECK(openMs <= 100, "OpenStream waited %.1f ms for the server", openMs);
    if (!opened)
        return 1;
    for (int attempt = 0; attempt < 2; ++attempt) {
        r.ErrorCode = 0;
        r.SetPosition(&r, 0);
        const auto playing = TClock::now();
        slot.Play();
        const bool back = slot.Run.wait_for(2000ms) == std::future_status::ready;
        CHECK(back, "PlayStream waits on a silent server for more than 2 s");
        if (!back) {
            slot.Stop();
            break;
        }
        std::printf("PlayStream returned after %.1f ms: %s\n", Ms(TClock::now() - playing),
                    r.ErrorCode ? r.GetErrorText(&r) : "no error");
        CHECK(r.ErrorCode != 0 && std::string(r.GetErrorText(&r)) == "No sound device could be opened",
              "PlayStream on a silent server: %s", r.ErrorCode ? r.GetErrorText(&r) : "no error");
        CHECK(r.Opened != 0, "the output closed itself");
    }
    r.CloseStream(&r);
    return Failures ? 1 : 0;
}

// The monitor, read on its own thread, each frame stamped with the time
// it was played.
class TRecorder {
public:
    bool Start()
    {
        const pa_sample_spec spec{PA_SAMPLE_S16LE, kRate, 2};
        pa_buffer_attr attr{};
        attr.maxlength = static_cast<uint32_t>(-1);
        // Fragments of 30 ms, no shorter than the output's own period
        // (25 ms): PipeWire runs its graph at the shortest period a stream
        // asks for, and the monitor must not make it run faster (and drop
        // out under load) than the output would alone, nor make a change
        // heard sooner than it would be.
        attr.fragsize = kRate * 30 / 1000 * 4;
        int error = 0;
        Pa = pa_simple_new(nullptr, "speaker_live", PA_STREAM_RECORD, "quintune_null.monitor", "monitor", &spec,
                           nullptr, &attr, &error);
        if (Pa == nullptr) {
            std::fprintf(stderr, "cannot record the monitor: %s\n", pa_strerror(error));
            return false;
        }
        Thread = std::thread([this] { Loop(); });
        return true;
    }
    void Stop()
    {
        Done = true;
        if (Thread.joinable())
            Thread.join();
        if (Pa != nullptr)
            pa_simple_free(Pa);
        Pa = nullptr;
    }
    ~TRecorder() { Stop(); }

    // From now on the time of the frames is taken afresh: a server that
    // held up its start renders steadily only after it.
    // Starts, and waits until the monitor gives frames.
    bool StartHearing()
    {
        if (!Start())
            return false;
        if (!WaitFor([&] { return Frames() > kRate / 10; }, 5000ms)) {
            std::fprintf(stderr, "the monitor records nothing\n");
            return false;
        }
        return true;
    }

    void Retime()
    {
        std::lock_guard guard(Lock);
        First = true;
    }

    // Frames recorded so far (left channel), and when frame 0 was played.
    std::vector<int16_t> Left;
    TClock::time_point Origin;

    size_t Frames()
    {
        std::lock_guard guard(Lock);
        return Count;
    }
    int16_t At(size_t i)
    {
        std::lock_guard guard(Lock);
        return Left[i];
    }
    size_t FrameAt(TClock::time_point t) const
    {
        return static_cast<size_t>(std::max(0.0, std::chrono::duration<double>(t - Origin).count() * kRate));
    }

private:
    void Loop()
    {
        std::vector<int16_t> chunk(480 * 2);
        while (!Done) {
            int error = 0;
            if (pa_simple_read(Pa, chunk.data(), chunk.size() * 2, &error) < 0)
                break;
            const auto now = TClock::now();
            const pa_usec_t latency = pa_simple_get_latency(Pa, &error);
            std::lock_guard guard(Lock);
            for (size_t i = 0; i < chunk.size(); i += 2)
                Left.push_back(chunk[i]);
            Count = Left.size();
            // Frame n was played at now - latency - (Count - n) / rate; a read
            // held up by the scheduler only looks later, so the earliest
            // estimate is the best.
            const auto origin = now - std::chrono::microseconds(latency) -
                                std::chrono::duration_cast<TClock::duration>(std::chrono::duration<double>(double(Count) / kRate));
            if (First || origin < Origin)
                Origin = origin;
            First = false;
        }
    }

    pa_simple *Pa = nullptr;
    std::thread Thread;
    std::atomic<bool> Done{false};
    std::mutex Lock;
    size_t Count = 0;
    bool First = true;
};

// RMS of the 1 ms (one period of the tone) window starting at frame i.
double Level(const std::vector<int16_t> &x, size_t i)
{
    double sum = 0;
    for (size_t k = i; k < i + 48 && k < x.size(); ++k)
        sum += double(x[k]) * x[k];
    return std::sqrt(sum / 48);
}

// A start as the monitor heard it: the longest silence in a stretch, and
// how much of the 5 ms fade-in after it is missing, from the peak of its
// first millisecond against the peak 10 ms on (an intact ramp reaches a
// fifth in its first millisecond, one that lost L ms (L + 1) fifths).
struct TStart {
    bool Found = false;
    double GapMs = 0;  // the silence before the start
    double LostMs = 0; // of the fade-in; 4 means 4 or more: none is left
};

TStart StartIn(const std::vector<int16_t> &x, size_t from, size_t to)
{
    constexpr int kQuiet = 64; // 0.4 % of the tone
    to = std::min(to, x.size());
    size_t run = 0, longest = 0, onset = 0;
    for (size_t i = from; i < to; ++i) {
        run = std::abs(int(x[i])) <= kQuiet ? run + 1 : 0;
        if (run > longest) {
            longest = run;
            onset = i + 1;
        }
    }
    TStart start;
    if (longest == 0 || onset + 11 * kRate / 1000 >= x.size())
        return start;
    const auto peak = [&](size_t a) {
        int p = 0;
        for (size_t k = a; k < a + kRate / 1000; ++k)
            p = std::max(p, std::abs(int(x[k])));
        return double(p);
    };
    const double later = peak(onset + 10 * kRate / 1000);
    if (later <= kQuiet)
        return start;
    start.Found = true;
    start.GapMs = double(longest) * 1000.0 / kRate;
    start.LostMs = std::clamp(5.0 * peak(onset) / later - 1.0, 0.0, 4.0);
    return start;
}

// The tone's largest step between neighbouring samples, at full level.
constexpr double kToneStep = 2 * M_PI * kHz / kRate * kAmplitude;

struct TStep {
    double Size = 0;
    size_t At = 0;
};

// The largest step between neighbouring samples of x in [from, to), from > 0.
TStep LargestStep(const std::vector<int16_t> &x, size_t from, size_t to)
{
    TStep largest;
    for (size_t i = from; i < to; ++i) {
        const double step = std::abs(double(x[i]) - x[i - 1]);
        if (step > largest.Size)
            largest = {step, i};
    }
    return largest;
}

// Judges a start (a seek: and the silence it leaves) heard between the
// frame of its call and that of the next call. The monitor's clock is known
// to a few milliseconds: the stretch begins a little before.
void JudgeStart(const std::vector<int16_t> &x, const std::string &name, size_t at, size_t next, bool seek)
{
    const TStart s = StartIn(x, at > kRate / 50 ? at - kRate / 50 : 0, next);
    CHECK(s.Found, "%s: no start is heard", name.c_str());
    if (!s.Found)
        return;
    std::printf("%-28s its start lost %.1f ms of the fade-in%s", name.c_str(), s.LostMs, s.LostMs >= 4 ? " (all)" : "");
    if (seek)
        std::printf(", after %.1f ms of silence", s.GapMs);
    std::printf("\n");
    TIMING_CHECK(s.LostMs <= 2, "%s: the start lost %.1f ms of its fade-in", name.c_str(), s.LostMs);
    if (seek)
        TIMING_CHECK(s.GapMs <= 10, "%s leaves %.1f ms of silence", name.c_str(), s.GapMs);
}

// Plays the slot from frame 0 and waits until the monitor hears it: the
// server may hold up a stream's start. The recorder is then retimed on
// the running stream.
bool PlayUntilHeard(TRecorder &rec, TSlot &slot)
{
    TPluginRecord &r = slot.R();
    r.SetPosition(&r, 0);
    slot.Play();
    size_t from = 0;
    const bool sounding = WaitFor(
        [&] {
            const size_t n = rec.Frames();
            for (; from + 48 < n; from += 48)
                if (std::abs(rec.At(from)) > 0 || std::abs(rec.At(from + 47)) > 0)
                    return true;
            return false;
        },
        10000ms);
    if (!sounding) {
        std::fprintf(stderr, "the tone is never heard on the monitor\n");
        slot.Stop();
        return false;
    }
    std::this_thread::sleep_for(300ms);
    rec.Retime();
    return true;
}

// Seeks while the server is held up (SIGSTOP) from just before the seek
// until after the new place was handed over: the server has not yet
// answered the writes of the seek's fade when the run goes on, and grants
// no room. Each seek must still go on right after its fade, with its
// fade-in, and no step larger than the tone's own.
int Held(TGetInfo getInfo, pid_t server)
{
    TRecorder rec;
    if (!rec.StartHearing())
        return 1;
    TSlot slot(getInfo, "/music/held.mp3", 60 * kRate);
    if (!slot.Open()) {
        std::fprintf(stderr, "OpenStream failed\n");
        return 1;
    }
    TPluginRecord &r = slot.R();
    if (!PlayUntilHeard(rec, slot))
        return 1;
    // Held up for longer than a seek takes, shorter than the margin a change
    // is written ahead of what the server has taken.
    const std::chrono::milliseconds holds[] = {15ms, 20ms, 25ms, 15ms, 20ms, 25ms};
    std::vector<TClock::time_point> seeks;
    for (const auto hold : holds) {
        std::this_thread::sleep_for(400ms);
        seeks.push_back(TClock::now());
        TStalledServer stalled(server);
        CHECK(stalled.Stopped, "cannot stop the server %d", static_cast<int>(server));
        slot.Seek(slot.Position() + 5 * kRate + 17);
        std::this_thread::sleep_for(hold);
    }
    std::this_thread::sleep_for(400ms);
    slot.Stop();
    rec.Stop();
    r.CloseStream(&r);
    CHECK(r.ErrorCode == 0, "the held server ended a run: %s", r.GetErrorText(&r));

    const std::vector<int16_t> &x = rec.Left;
    for (size_t k = 0; k < seeks.size(); ++k) {
        const size_t next = k + 1 < seeks.size() ? rec.FrameAt(seeks[k + 1]) : x.size();
        JudgeStart(x, "seek held " + std::to_string(holds[k].count()) + " ms", rec.FrameAt(seeks[k]), next, true);
    }
    const double own = kToneStep;
    const auto [largest, where] = LargestStep(x, 1, x.size());
    std::printf("largest step %.0f, the tone's own %.0f (%.2f times)\n", largest, own, largest / own);
    TIMING_CHECK(largest <= own * 1.05, "a step of %.0f at frame %zu, the tone's own is %.0f", largest, where, own);
    return Failures ? 1 : 0;
}

int Heard(TGetInfo getInfo)
{
    TRecorder rec;
    if (!rec.StartHearing())
        return 1;
    TSlot slot(getInfo, "/music/tone.mp3", 30 * kRate);
    if (!slot.Open()) {
        std::fprintf(stderr, "OpenStream failed\n");
        return 1;
    }
    TPluginRecord &r = slot.R();
    if (!PlayUntilHeard(rec, slot))
        return 1;
    const double full = kAmplitude / std::sqrt(2.0);

    struct TEvent {
        const char *Name;
        bool Falls; // the level falls (else it rises) once it is heard
        TClock::time_point At;
    };
    std::vector<TEvent> events;
    const auto act = [&](const char *name, bool falls, auto &&what) {
        std::this_thread::sleep_for(400ms);
        events.push_back({name, falls, TClock::now()});
        what();
    };
    act("volume -12 dB", true, [&] { r.SetVolume(&r, -1200, 0); });
    act("volume 0 dB", false, [&] { r.SetVolume(&r, 0, 0); });
    act("pause", true, [&] { r.PauseStream(&r); });
    act("resume", false, [&] { r.ResumeStream(&r); });
    // A jump to a frame where the tone's phase differs: without a fade it
    // would step.
    act("seek", true, [&] { slot.Seek(slot.Position() + 5 * kRate + 17); });
    act("stop", true, [&] { slot.Stop(); });
    // The host's seek of a stopped slot: SetPosition, then a new run.
    act("seek, play", false, [&] {
        r.SetPosition(&r, 2 * kRate + 5);
        slot.Play();
    });
    act("stop again", true, [&] { slot.Stop(); });
    act("play again", false, [&] {
        r.SetPosition(&r, 3 * kRate + 11);
        slot.Play();
    });
    // A stream that was stopped long enough to be corked starts anew.
    act("stop a third time", true, [&] { slot.Stop(); });
    CHECK(WaitServer([&](const auto &in) { const auto *i = Find(in, slot.MediaName()); return i != nullptr && i->Corked; }),
          "the stopped stream is not corked on the server");
    act("play once corked", false, [&] {
        r.SetPosition(&r, 4 * kRate + 23);
        slot.Play();
    });
    // The window's close: a stop, then the close at once. What the server
    // still holds past the fade is cut; the fade itself must be heard.
    act("stop, close", true, [&] {
        slot.Stop();
        r.CloseStream(&r);
    });
    std::this_thread::sleep_for(400ms);
    rec.Stop();

    const std::vector<int16_t> &x = rec.Left;
    // The first frame of the run from 0: the tone's first nonzero sample
    // is its second frame.
    size_t onset = 0;
    while (onset < x.size() && x[onset] == 0)
        ++onset;
    if (onset == x.size()) {
        std::fprintf(stderr, "nothing recorded\n");
        return 1;
    }
    const size_t first = onset - 1;
    for (size_t k = 0; k < events.size(); ++k) {
        const auto &e = events[k];
        const size_t start = std::min(rec.FrameAt(e.At), x.size());
        const std::string name = e.Name;
        if (name == "resume" || name == "seek" || name == "seek, play" || name == "play again" ||
            name == "play once corked")
            JudgeStart(x, name, start, k + 1 < events.size() ? rec.FrameAt(events[k + 1].At) : x.size(),
                       name == "seek");
        size_t i = start;
        // Half way, in level, between before and after.
        while (i + 48 < x.size() && (e.Falls ? Level(x, i) > full * 0.5 : Level(x, i) < full * 0.5))
            ++i;
        const double delay = (double(i) - double(start)) * 1000.0 / kRate;
        std::printf("%-14s heard after %5.1f ms\n", e.Name, delay);
        CHECK(i + 48 < x.size(), "%s is never heard", e.Name);
        TIMING_CHECK(delay <= 60, "%s is heard only after %.1f ms", e.Name, delay);
        // A stream cut where the server still plays the tone falls silent
        // at once: heard before any fade could have begun.
        if (std::string(e.Name) == "stop, close") {
            TIMING_CHECK(delay >= 10, "the close cut the stream %.1f ms after the stop, before its fade", delay);
        }
    }

    // No click: no step between neighbouring samples larger than the
    // tone's own, ramps included (a linear ramp over 5 ms adds 1/240 of the
    // amplitude at most).
    const double own = kToneStep;
    const auto [largest, where] = LargestStep(x, 1, x.size());
    std::printf("largest step %.0f, the tone's own %.0f (%.2f times), %.1f ms after the tone began\n", largest, own,
                largest / own, (double(where) - double(first)) * 1000.0 / kRate);
    if (largest > own * 1.05) {
        for (const auto &e : events)
            std::printf("  %s at %.1f ms\n", e.Name, (double(rec.FrameAt(e.At)) - double(first)) * 1000.0 / kRate);
        for (size_t i = where > 8 ? where - 8 : 0; i < where + 8 && i < x.size(); ++i)
            std::printf("  %zu: %d\n", i, x[i]);
    }
    TIMING_CHECK(largest <= own * 1.05, "a step of %.0f at frame %zu, the tone's own is %.0f", largest, where, own);
    return Failures ? 1 : 0;
}

// The paths where the window's thread, the worker and the request callback
// meet: each change follows the one before closely, while the server still
// holds what was written before it.
int Paths(TGetInfo getInfo)
{
    TRecorder rec;
    if (!rec.StartHearing())
        return 1;
    TSlot slot(getInfo, "/music/tone.mp3", 60 * kRate);
    if (!slot.Open()) {
        std::fprintf(stderr, "OpenStream failed\n");
        return 1;
    }
    TPluginRecord &r = slot.R();
    if (!PlayUntilHeard(rec, slot))
        return 1;
    const double full = kAmplitude / std::sqrt(2.0);

    // Falls, Rises: the level crosses half the tone's within 60 ms. Quiet:
    // silence from 60 ms on until the next change. Before: a change that
    // only leads up to the next, which is measured.
    enum class TExpect { Falls, Rises, Quiet, Before };
    struct TEvent {
        std::string Name;
        TExpect Expect;
        TClock::time_point At;
    };
    std::vector<TEvent> events;
    const auto act = [&](std::chrono::milliseconds after, const char *name, TExpect expect, auto &&what) {
        std::this_thread::sleep_for(after);
        events.push_back({name, expect, TClock::now()});
        what();
    };
    const auto pause = [&] { r.PauseStream(&r); };
    const auto resume = [&] { r.ResumeStream(&r); };
    const auto seekPlay = [&] {
        r.SetPosition(&r, 3 * kRate + 5);
        slot.Play();
    };
    using E = TExpect;
    act(400ms, "pause", E::Falls, pause);
    act(120ms, "resume in the pause's drain", E::Rises, resume);
    act(400ms, "pause", E::Falls, pause);
    CHECK(WaitServer([&](const auto &in) { const auto *i = Find(in, slot.MediaName()); return i != nullptr && i->Corked; }),
          "the paused stream is not corked on the server");
    act(0ms, "resume once corked", E::Rises, resume);
    act(400ms, "pause", E::Falls, pause);
    act(150ms, "stop in the pause's drain", E::Quiet, [&] { slot.Stop(); });
    act(600ms, "seek, play", E::Rises, seekPlay);
    act(400ms, "pause", E::Falls, pause);
    act(150ms, "seek while paused", E::Quiet, [&] { slot.Seek(slot.Position() + kRate + 17, true); });
    act(300ms, "resume after it", E::Rises, resume);
    // -3 dB: above the half level by which the next change is seen.
    act(400ms, "volume -3 dB", E::Before, [&] { r.SetVolume(&r, -300, 0); });
    act(20ms, "pause after it", E::Falls, pause);
    act(400ms, "resume", E::Rises, [&] {
        r.SetVolume(&r, 0, 0);
        resume();
    });
    act(400ms, "volume -3 dB", E::Before, [&] { r.SetVolume(&r, -300, 0); });
    act(20ms, "stop after it", E::Falls, [&] { slot.Stop(); });
    act(400ms, "seek, play", E::Rises, [&] {
        r.SetVolume(&r, 0, 0);
        seekPlay();
    });
    act(400ms, "seek", E::Before, [&] { slot.Seek(slot.Position() + 2 * kRate + 17); });
    act(30ms, "pause after it", E::Falls, pause);
    act(400ms, "stop", E::Quiet, [&] { slot.Stop(); });
    std::this_thread::sleep_for(400ms);
    slot.Stop();
    rec.Stop();
    r.CloseStream(&r);

    const std::vector<int16_t> &x = rec.Left;
    for (size_t k = 0; k < events.size(); ++k) {
        const TEvent &e = events[k];
        const size_t start = std::min(rec.FrameAt(e.At), x.size());
        const size_t next = k + 1 < events.size() ? rec.FrameAt(events[k + 1].At) : x.size();
        // Starts from silence; a resume in the pause's drain starts from
        // where that fade had got to.
        if (e.Expect == E::Rises && e.Name != "resume in the pause's drain")
            JudgeStart(x, e.Name, start, next, false);
        if (e.Expect == E::Before)
            continue;
        if (e.Expect == E::Quiet) {
            // The next change may be heard at once, and the monitor's
            // clock is only known to a few milliseconds.
            const size_t end = std::min(next - std::min<size_t>(next, 20 * kRate / 1000), x.size());
            double loudest = 0;
            size_t where = 0, loud = 0;
            for (size_t i = start + 60 * kRate / 1000; i + 48 < end; i += 48) {
                const double level = Level(x, i);
                loud += level > full * 0.05 ? 1 : 0;
                if (level > loudest) {
                    loudest = level;
                    where = i;
                }
            }
            std::printf("%-28s after it: the loudest %5.1f%% of the tone", e.Name.c_str(), 100 * loudest / full);
            if (loud > 0)
                std::printf(", %.1f ms after, heard for %zu ms", (double(where) - double(start)) * 1000.0 / kRate, loud);
            std::printf("\n");
            CHECK(loudest <= full * 0.05, "%s: the tone is heard %.1f ms after", e.Name.c_str(),
                  (double(where) - double(start)) * 1000.0 / kRate);
            continue;
        }
        const bool falls = e.Expect == E::Falls;
        size_t i = start;
        while (i + 48 < x.size() && (falls ? Level(x, i) > full * 0.5 : Level(x, i) < full * 0.5))
            ++i;
        const double delay = (double(i) - double(start)) * 1000.0 / kRate;
        std::printf("%-28s heard after %5.1f ms\n", e.Name.c_str(), delay);
        CHECK(i + 48 < x.size(), "%s is never heard", e.Name.c_str());
        TIMING_CHECK(delay <= 60, "%s is heard only after %.1f ms", e.Name.c_str(), delay);
    }
    const double own = kToneStep;
    const auto [largest, where] = LargestStep(x, 1, x.size());
    std::printf("largest step %.0f, the tone's own %.0f (%.2f times)\n", largest, own, largest / own);
    if (largest > own * 1.05)
        for (const auto &e : events)
            std::printf("  %s at %.1f ms, the step at %.1f ms\n", e.Name.c_str(), static_cast<double>(rec.FrameAt(e.At)) * 1000.0 / kRate,
                        static_cast<double>(where) * 1000.0 / kRate);
    TIMING_CHECK(largest <= own * 1.05, "a step of %.0f at frame %zu, the tone's own is %.0f", largest, where, own);
    return Failures ? 1 : 0;
}

// True when the last ms milliseconds the monitor recorded are silent.
bool HeardSilence(TRecorder &rec, uint32_t ms)
{
    const size_t n = rec.Frames(), span = ms * kRate / 1000;
    if (n < span)
        return false;
    for (size_t i = n - span; i < n; ++i)
        if (std::abs(int(rec.At(i))) > 64)
            return false;
    return true;
}

int Dropout(TGetInfo getInfo)
{
    TRecorder rec;
    if (!rec.StartHearing())
        return 1;
    TSlot slot(getInfo, "/music/stalls.mp3", 60 * kRate);
    if (!slot.Open()) {
        std::fprintf(stderr, "OpenStream failed\n");
        return 1;
    }
    // The decoder stalls 2 s in, longer than the output and the server
    // hold: the server runs dry.
    slot.Decoder.SetGate(2 * kRate);
    if (!PlayUntilHeard(rec, slot))
        return 1;
    const bool stalled = slot.Decoder.WaitAtGate(5000ms);
    CHECK(stalled, "the decoder is never read up to its stall");
    const bool dry = stalled && WaitFor([&] { return HeardSilence(rec, 100); }, 5000ms);
    CHECK(dry, "the monitor never falls silent while the decoder stalls");
    const size_t silentFrom = rec.Frames();
    slot.Decoder.OpenGate();
    const bool back = dry && WaitFor([&] {
        const size_t n = rec.Frames();
        for (size_t i = silentFrom; i < n; ++i)
            if (std::abs(int(rec.At(i))) > 64)
                return n > i + kRate / 5;
        return false;
    }, 5000ms);
    CHECK(back, "the tone does not come back once the decoder goes on");
    slot.Stop();
    rec.Stop();
    slot.R().CloseStream(&slot.R());
    if (!back)
        return 1;

    const std::vector<int16_t> &x = rec.Left;
    const size_t from = silentFrom - std::min<size_t>(silentFrom, kRate / 10);
    JudgeStart(x, "the tone after the dropout", from, x.size(), false);
    // The steps of the way back in, from the end of the silence on.
    const TStart s = StartIn(x, from, x.size());
    size_t onset = from;
    for (size_t i = silentFrom; i < x.size(); ++i)
        if (std::abs(int(x[i])) > 64) {
            onset = i;
            break;
        }
    const double own = kToneStep;
    const double largest = LargestStep(x, std::max<size_t>(onset, 1), std::min(x.size(), onset + kRate / 10)).Size;
    std::printf("after the dropout (%.1f ms of silence): largest step %.0f, the tone's own %.0f (%.2f times)\n",
                s.GapMs, largest, own, largest / own);
    TIMING_CHECK(largest <= own * 1.05, "the tone comes back after the dropout with a step of %.0f, its own is %.0f",
                 largest, own);
    return Failures ? 1 : 0;
}

// A linear sweep from kSweepLow to kSweepHigh that starts again every
// kSweepPeriod frames: the frequency heard at a moment tells the source
// frame modulo the period.
constexpr double kSweepLow = 300;
constexpr double kSweepHigh = 6300;
constexpr int64_t kSweepPeriod = 2 * kRate;

TSynthDecoder::TSignal Sweep()
{
    return [](int64_t frame, int) {
        const double u = double(frame % kSweepPeriod);
        const double phase = 2 * M_PI * (kSweepLow * u + (kSweepHigh - kSweepLow) * u * u / (2.0 * kSweepPeriod)) / kRate;
        return static_cast<int16_t>(std::lround(kAmplitude * std::sin(phase)));
    };
}

// The source frame heard at recorded frame r, the one of its period
// nearest `near`; -1 where the window holds no clean stretch of the sweep.
// The mean frequency between the window's first and last zero crossing is
// the linear sweep's frequency half way between them.
double SweepFrameAt(const std::vector<int16_t> &x, size_t r, double near)
{
    constexpr size_t kHalf = 240;
    if (r < kHalf || r + kHalf >= x.size())
        return -1;
    std::vector<double> crossings;
    for (size_t i = r - kHalf + 1; i <= r + kHalf; ++i)
        if ((x[i - 1] < 0) != (x[i] < 0))
            crossings.push_back(double(i - 1) + double(x[i - 1]) / (double(x[i - 1]) - double(x[i])));
    if (crossings.size() < 4)
        return -1;
    const double firstCrossing = crossings.front(), lastCrossing = crossings.back();
    const double halfPeriod = (lastCrossing - firstCrossing) / double(crossings.size() - 1);
    // A dropout or a fade in the window leaves half periods of another
    // length; within one window the sweep itself changes them by 10 % at most.
    for (size_t k = 1; k < crossings.size(); ++k)
        if (std::abs(crossings[k] - crossings[k - 1] - halfPeriod) > 0.25 * halfPeriod)
            return -1;
    const double frequency = kRate / (2 * halfPeriod);
    const double u = (frequency - kSweepLow) / (kSweepHigh - kSweepLow) * double(kSweepPeriod);
    // Near the sweep's restart the window mixes both ends.
    if (u < 2.0 * kHalf || u > double(kSweepPeriod) - 2.0 * kHalf)
        return -1;
    const double atR = u + (double(r) - (firstCrossing + lastCrossing) / 2);
    const double periods = std::round((near - atR) / double(kSweepPeriod));
    return atR + periods * double(kSweepPeriod);
}

int Position(TGetInfo getInfo)
{
    TRecorder rec;
    if (!rec.StartHearing())
        return 1;
    TSlot slot(getInfo, "/music/sweep.mp3", 30 * kRate, Sweep());
    if (!slot.Open()) {
        std::fprintf(stderr, "OpenStream failed\n");
        return 1;
    }
    TPluginRecord &r = slot.R();
    r.SetPosition(&r, 0);
    slot.Play();
    if (!WaitFor([&] { return slot.Position() > int32_t(kRate / 2); }, 10000ms)) {
        std::fprintf(stderr, "the run never gets going\n");
        slot.Stop();
        return 1;
    }
    rec.Retime();
    struct TReading {
        const char *Part;
        TClock::time_point At;
        int32_t Position;
    };
    std::vector<TReading> readings;
    const auto read = [&](const char *part) {
        for (int i = 0; i < 20; ++i) {
            readings.push_back({part, TClock::now(), slot.Position()});
            std::this_thread::sleep_for(23ms);
        }
    };
    read("the run from frame 0");
    // A seek in a running stream, to a frame that is not on a period's edge;
    // read once 300 ms of the new place have played.
    const int32_t target = 7 * kRate + 12345;
    slot.Seek(target);
    if (!WaitFor([&] { return slot.Position() > target + int32_t(kRate * 3 / 10); }, 10000ms)) {
        std::fprintf(stderr, "the run does not go on after the seek\n");
        slot.Stop();
        return 1;
    }
    read("after a seek");
    slot.Stop();
    rec.Stop();
    r.CloseStream(&r);

    // Each reading pairs a clock read with a call; the test's own thread
    // may be held up between the two, so one reading can be off by the
    // scheduler's delay. The median judges the output, the worst catches a
    // position that jumps.
    for (const char *part : {"the run from frame 0", "after a seek"}) {
        std::vector<double> off;
        for (const auto &reading : readings) {
            if (reading.Part != part)
                continue;
            const double heard = SweepFrameAt(rec.Left, rec.FrameAt(reading.At), reading.Position);
            if (heard >= 0)
                off.push_back((reading.Position - heard) * 1000.0 / kRate);
        }
        CHECK(off.size() >= 10, "%s: only %zu of 20 readings could be matched to the sweep", part, off.size());
        if (off.empty())
            continue;
        std::sort(off.begin(), off.end(), [](double a, double b) { return std::abs(a) < std::abs(b); });
        const double median = off[off.size() / 2];
        const double worst = off.back();
        std::printf("GetPosition against the monitor, %s: median %+.1f ms, worst %+.1f ms, %zu readings\n", part,
                    median, worst, off.size());
        TIMING_CHECK(std::abs(median) <= 20, "%s: GetPosition is %.1f ms away from what the monitor plays", part, median);
        TIMING_CHECK(std::abs(worst) <= 40, "%s: one GetPosition is %.1f ms away from what the monitor plays", part, worst);
    }
    return Failures ? 1 : 0;
}

// One slot's chain of our three plug-ins on a file.
struct TRealSlot {
    TRealSlot(TGetInfo getInfo, const std::string &file)
    {
        Chain.FileName = file;
        Chain.Reader.FileName = Chain.FileName.c_str();
        getInfo(&Out);
        Out.Source = &Chain.Decoder;
    }
    ~TRealSlot()
    {
        Stop();
        if (Out.Opened != 0)
            Out.CloseStream(&Out);
    }
    bool Open() { return Out.OpenStream(&Out) != 0; }
    void Play()
    {
        Out.SetPosition(&Out, 0);
        Run = std::async(std::launch::async, [this] { Out.PlayStream(&Out, 0, Out.GetLength(&Out)); });
    }
    bool Stop()
    {
        Out.StopStream(&Out);
        return !Run.valid() || Run.wait_for(5s) == std::future_status::ready;
    }
    TChain Chain;
    TPluginRecord Out{};
    std::future<void> Run;
};

int Unique(TGetInfo getInfo)
{
    char folder[] = "/tmp/quintune-names-XXXXXX";
    if (mkdtemp(folder) == nullptr)
        return 1;
    const std::string dir = folder;
    // Long enough to outlast every check of the server.
    const double seconds = 30;
    const std::string tagged = dir + "/tagged.mp3", titled = dir + "/titled.mp3", latin1 = dir + "/caf\xE9.mp3";
    const std::string duet = dir + "/duet.mp3";
    const std::vector<tagged::TFrame> duetTags = {{"TIT2", std::string("\x03" "Duet", 5)},
                                                  {"TPE1", std::string("\x03" "Alpha\0Beta", 11)}};
    const bool made = tagged::MakeMp3(tagged, seconds, "-b 64 --id3v2-only --tt 'Morning tone' --ta 'The Sines'")
                      && tagged::MakeMp3(titled, seconds, "-b 64 --id3v2-only --tt 'Only a title'")
                      && tagged::MakeMp3(latin1, seconds, "-b 64")
                      && tagged::Wrap(duet, tagged::Id3v2(duetTags, 4), latin1, "");
    CHECK(made, "cannot make the files with sox and lame");
    const std::string both = "Morning tone - The Sines";
    const std::vector<std::pair<std::string, std::string>> cases = {
        {tagged, both},
        {tagged, both + " (2)"},
        {titled, "Only a title"},
        {latin1, "caf\xEF\xBF\xBD.mp3"},
        {tagged, both + " (3)"},
        {duet, "Duet - Alpha, Beta"},
    };
    std::vector<std::unique_ptr<TRealSlot>> slots;
    for (const auto &c : cases) {
        if (!made)
            break;
        slots.push_back(std::make_unique<TRealSlot>(getInfo, c.first));
        CHECK(slots.back()->Open(), "OpenStream of %s failed", c.first.c_str());
        slots.back()->Play();
    }
    const auto allShown = [&](const std::vector<TSinkInput> &in) {
        return std::all_of(cases.begin(), cases.end(), [&](const auto &c) { return Find(in, c.second) != nullptr; });
    };
    if (made) {
        const bool shown = WaitServer(allShown);
        const auto inputs = SinkInputs();
        for (const auto &i : inputs)
            std::printf("stream: media \"%s\"\n", i.Media.c_str());
        CHECK(shown && inputs.size() == cases.size(), "the server does not show each stream by its own name");
        // The second's name is given back at its close and taken by the
        // next stream of that name.
        slots[1].reset();
        CHECK(WaitServer([&](const auto &in) { return Find(in, both + " (2)") == nullptr; }), "a closed stream stays");
        slots[1] = std::make_unique<TRealSlot>(getInfo, tagged);
        CHECK(slots[1]->Open(), "OpenStream of %s again failed", tagged.c_str());
        slots[1]->Play();
        CHECK(WaitServer(allShown), "a name given back is not taken again");
    }
    slots.clear();
    CHECK(WaitServer([](const auto &in) { return in.empty(); }), "closed streams stay on the server");
    std::filesystem::remove_all(dir);
    return Failures ? 1 : 0;
}

} // namespace

int main(int argc, char **argv)
{
    const std::string what = argc > 2 ? argv[1] : "";
    if ((what == "heard" || what == "paths" || what == "position" || what == "held") && argc > 3) {
        const std::string profile = argv[3];
        if (profile != "window" && profile != "other-host") {
            std::fprintf(stderr, "unknown timing profile %s\n", argv[3]);
            return 2;
        }
        Host = profile == "other-host" ? THost::Other : THost::Window;
    }
    std::string error;
    TGetInfo getInfo = argc > 2 ? PluginGetInfo(argv[2], &error) : nullptr;
    if (argc > 2 && getInfo == nullptr) {
        std::fprintf(stderr, "cannot load %s: %s\n", argv[2], error.c_str());
        return 1;
    }
    if (what == "names")
        return Names(getInfo);
    if (what == "unique")
        return Unique(getInfo);
    if (what == "lost" && argc > 3)
        return Lost(getInfo, static_cast<pid_t>(std::atoi(argv[3])));
    if (what == "heard")
        return Heard(getInfo);
    if (what == "position")
        return Position(getInfo);
    if (what == "paths")
        return Paths(getInfo);
    if (what == "dropout")
        return Dropout(getInfo);
    if (what == "silent")
        return Silent(getInfo);
    if (what == "held" && argc > 4)
        return Held(getInfo, static_cast<pid_t>(std::atoi(argv[4])));
    if (what == "stall" && argc > 3)
        return Stall(getInfo, static_cast<pid_t>(std::atoi(argv[3])));
    std::fprintf(stderr, "usage: speaker_live names|unique|silent|dropout <Speaker.tpx> | heard|paths|position <Speaker.tpx> "
                         "[window|other-host] | held <Speaker.tpx> window|other-host <server pid> | lost|stall <Speaker.tpx> <server pid>\n");
    return 2;
}
