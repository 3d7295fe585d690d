// Helper of the sound server test (pulse_test.sh):
//   speaker_tone drivers
//       lists the audio backends this SDL2 build has, one a line;
//   speaker_tone play <Speaker.tpx> <seconds> <hz> <volume>
//       plays a sine of <hz> at -6 dBFS peak on the default device through
//       Speaker.tpx, at <volume> hundredths of a dB;
//   speaker_tone analyze <raw s16le stereo> <rate> <hz> <dBFS> <seconds>
//       checks that a recording holds that tone: its frequency within 1 %,
//       its level (RMS, dBFS) within 3 dB, both as medians over 10 ms
//       windows, for at least half its length;
//   speaker_tone control <Speaker.tpx> <outputs>
//       1 to 5 outputs on as many devices at once, each played on its own
//       thread: pause holds the position, resume goes on, a seek while
//       playing is taken, and StopStream ends every run; a paused, stopped
//       or ended output holds no running device.
// Exit 0 when all is well, 1 otherwise, with the reason on stderr.

#include "SpeakerHarness.h"

#include "support/Polling.h"

#include <SDL.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr uint32_t kRate = 48000;
constexpr double kAmplitude = 16384; // -6 dBFS peak, -9 dBFS RMS

int Drivers()
{
    for (int i = 0; i < SDL_GetNumAudioDrivers(); ++i) {
        const char *name = SDL_GetAudioDriver(i);
        if (name != nullptr)
            std::printf("%s\n", name);
    }
    return 0;
}

int Play(const char *tpx, double seconds, double hz, int volume)
{
    std::string error;
    TGetInfo getInfo = PluginGetInfo(tpx, &error);
    if (getInfo == nullptr) {
        std::fprintf(stderr, "cannot load %s: %s\n", tpx, error.c_str());
        return 1;
    }
    TSynthDecoder decoder(kRate, 2, static_cast<int32_t>(seconds * kRate),
                          [hz](int64_t frame, int) {
                              return static_cast<int16_t>(std::lround(kAmplitude * std::sin(2 * M_PI * hz * static_cast<double>(frame) / kRate)));
                          });
    TOutput out(getInfo, decoder);
    if (out->OpenStream(&out.Record) == 0) {
        std::fprintf(stderr, "OpenStream failed: %s\n",
                     out->ErrorCode != 0 ? out->GetErrorText(&out.Record) : "(the decoder's error)");
        return 1;
    }
    out->SetVolume(&out.Record, volume, 0);
    out->SetPosition(&out.Record, 0);
    auto run = std::async(std::launch::async, [&] { out->PlayStream(&out.Record, 0, decoder.Length); });
    if (run.wait_for(std::chrono::duration<double>(seconds + 10)) != std::future_status::ready) {
        std::fprintf(stderr, "PlayStream did not return\n");
        std::_Exit(1);
    }
    int rc = 0;
    if (out->ErrorCode != 0) {
        std::fprintf(stderr, "playing failed: %s\n", out->GetErrorText(&out.Record));
        rc = 1;
    }
    if (out->GetPosition(&out.Record) != decoder.Length) {
        std::fprintf(stderr, "position %d after the end, not %d\n", out->GetPosition(&out.Record), decoder.Length);
        rc = 1;
    }
    out->CloseStream(&out.Record);
    return rc;
}

int Analyze(const char *path, uint32_t rate, double hz, double dbfs, double seconds)
{
    std::ifstream in(path, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const size_t frames = bytes.size() / 4;
    std::vector<double> left(frames);
    for (size_t i = 0; i < frames; ++i) {
        int16_t s;
        std::memcpy(&s, bytes.data() + 4 * i, 2);
        left[i] = s / 32768.0;
    }
    // 10 ms windows loud enough to be the tone.
    const size_t window = rate / 100;
    size_t first = SIZE_MAX, last = 0;
    for (size_t w = 0; w + window <= frames; w += window) {
        double sum = 0;
        for (size_t i = w; i < w + window; ++i)
            sum += left[i] * left[i];
        if (10 * std::log10(sum / static_cast<double>(window) + 1e-20) > dbfs - 20) {
            first = std::min(first, w);
            last = w + window;
        }
    }
    if (first == SIZE_MAX) {
        std::fprintf(stderr, "no tone in %zu recorded frames\n", frames);
        return 1;
    }
    const double found = double(last - first) / rate;
    // Measure inside, away from the edges, with medians so that a dropout
    // on a busy machine does not pass for a wrong tone.
    const size_t margin = (last - first) / 10;
    const size_t a = first + margin, b = last - margin;
    std::vector<double> levels, halfPeriods;
    for (size_t w = a; w + window <= b; w += window) {
        double sum = 0;
        for (size_t i = w; i < w + window; ++i)
            sum += left[i] * left[i];
        levels.push_back(10 * std::log10(sum / static_cast<double>(window) + 1e-20));
    }
    // Crossings, interpolated between samples.
    double lastCrossing = -1;
    for (size_t i = a + 1; i < b; ++i) {
        if ((left[i - 1] < 0) != (left[i] < 0)) {
            const double at = static_cast<double>(i - 1) + left[i - 1] / (left[i - 1] - left[i]);
            if (lastCrossing >= 0)
                halfPeriods.push_back(at - lastCrossing);
            lastCrossing = at;
        }
    }
    if (levels.empty() || halfPeriods.empty()) {
        std::fprintf(stderr, "too short a tone to measure\n");
        return 1;
    }
    const auto median = [](std::vector<double> v) {
        std::nth_element(v.begin(), v.begin() + v.size() / 2, v.end());
        return v[v.size() / 2];
    };
    const double level = median(levels);
    const double frequency = rate / (2 * median(halfPeriods));
    std::printf("tone: %.3f s of %.3f s, %.2f Hz, %.2f dBFS RMS (want %.0f Hz, %.2f dBFS)\n", found, seconds, frequency,
                level, hz, dbfs);
    int rc = 0;
    if (found < seconds / 2) {
        std::fprintf(stderr, "the tone lasted %.3f s, less than half of %.3f s\n", found, seconds);
        rc = 1;
    }
    if (std::abs(frequency - hz) > hz / 100) {
        std::fprintf(stderr, "frequency %.2f Hz is not %.0f Hz\n", frequency, hz);
        rc = 1;
    }
    if (std::abs(level - dbfs) > 3) {
        std::fprintf(stderr, "level %.2f dBFS is not %.2f dBFS\n", level, dbfs);
        rc = 1;
    }
    return rc;
}


// How many audio devices SDL runs in this process. The plug-in shares the
// process's SDL, which numbers its open devices from 1 up.
int RunningDevices()
{
    int running = 0;
    for (SDL_AudioDeviceID id = 1; id <= 64; ++id)
        running += SDL_GetAudioDeviceStatus(id) == SDL_AUDIO_PLAYING;
    return running;
}

// Waits, bounded, until a paused output's position stays put between two
// reads 50 ms apart, and returns it; -1 if it never does within 5 s.
int32_t HeldPosition(TPluginRecord &out)
{
    using namespace std::chrono_literals;
    int32_t last = out.GetPosition(&out);
    for (int tries = 0; tries < 100; ++tries) {
        std::this_thread::sleep_for(50ms);
        const int32_t now = out.GetPosition(&out);
        if (now == last)
            return now;
        last = now;
    }
    return -1;
}

#define CHECK(cond, ...)                                                                                           \
    do {                                                                                                           \
        if (!(cond)) {                                                                                             \
            std::fprintf(stderr, "control: " __VA_ARGS__);                                                          \
            std::fprintf(stderr, "\n");                                                                             \
            rc = 1;                                                                                                \
        }                                                                                                          \
    } while (0)

int Control(const char *tpx, int slots)
{
    using namespace std::chrono_literals;
    std::string error;
    TGetInfo getInfo = PluginGetInfo(tpx, &error);
    if (getInfo == nullptr) {
        std::fprintf(stderr, "cannot load %s: %s\n", tpx, error.c_str());
        return 1;
    }
    int rc = 0;
    const int32_t length = 20 * kRate;
    std::vector<std::unique_ptr<TSynthDecoder>> decoders;
    std::vector<std::unique_ptr<TOutput>> outs;
    const auto closeAll = [&] {
        for (auto &o : outs)
            o->Record.CloseStream(&o->Record);
    };
    for (int i = 0; i < slots; ++i) {
        decoders.push_back(std::make_unique<TSynthDecoder>(kRate, 2, length,
                                                           TSynthDecoder::Sine(200 + 100 * i, 2000, kRate)));
        auto out = std::make_unique<TOutput>(getInfo, *decoders.back());
        TPluginRecord &r = out->Record;
        if (r.OpenStream(&r) == 0) {
            std::fprintf(stderr, "control: OpenStream %d failed: %s\n", i, r.ErrorCode ? r.GetErrorText(&r) : "?");
            closeAll();
            return 1;
        }
        r.SetVolume(&r, -1200, 0);
        r.SetPosition(&r, 0);
        outs.push_back(std::move(out));
    }
    const auto play = [](TPluginRecord &r) {
        return std::async(std::launch::async, [&r] { r.PlayStream(&r, 0, r.GetLength(&r)); });
    };
    std::vector<std::future<void>> runs;
    for (auto &o : outs)
        runs.push_back(play(o->Record));
    for (int i = 0; i < slots; ++i) {
        TPluginRecord &out = outs[i]->Record;
        CHECK(WaitFor([&] { return out.GetPosition(&out) > 0; }, 5s), "output %d does not play", i);
    }
    CHECK(RunningDevices() == slots, "%d devices run for %d outputs playing", RunningDevices(), slots);

    // An open device leaves the program's signals to the program.
    for (const int signal : {SIGINT, SIGTERM}) {
        struct sigaction action {};
        sigaction(signal, nullptr, &action);
        CHECK(action.sa_handler == SIG_DFL, "the device took signal %d", signal);
    }

    // Pause holds one output's position; the others go on.
    TPluginRecord &paused = outs[0]->Record;
    paused.PauseStream(&paused);
    const int32_t held = HeldPosition(paused);
    CHECK(held >= 0, "pause does not hold the position");
    std::this_thread::sleep_for(100ms);
    CHECK(paused.GetPosition(&paused) == held, "the position moved while paused");
    CHECK(RunningDevices() == slots - 1, "a paused output keeps its device running");
    if (slots > 1) {
        TPluginRecord &other = outs[1]->Record;
        const int32_t from = other.GetPosition(&other);
        CHECK(WaitFor([&] { return other.GetPosition(&other) > from + 4800; }, 5s), "the others stopped while one paused");
    }
    paused.ResumeStream(&paused);
    CHECK(WaitFor([&] { return paused.GetPosition(&paused) > held; }, 5s), "resume does not go on");

    // A seek while playing is taken; the run then plays to the end, and a
    // new run starts from the place it is given.
    const int s = slots - 1;
    TPluginRecord &seeking = outs[s]->Record;
    const int32_t target = length - kRate / 2;
    seeking.SetPosition(&seeking, target);
    CHECK(WaitFor([&] { return seeking.GetPosition(&seeking) > target; }, 5s), "the seek while playing was not taken");
    CHECK(runs[s].wait_for(5s) == std::future_status::ready, "the seeked run did not play to the end");
    CHECK(seeking.GetPosition(&seeking) == length, "the seeked run ended at %d, not %d", seeking.GetPosition(&seeking),
          length);
    CHECK(RunningDevices() == slots - 1, "an output played to its end keeps its device running");
    if (runs[s].wait_for(0s) == std::future_status::ready) {
        seeking.SetPosition(&seeking, kRate);
        CHECK(seeking.GetPosition(&seeking) == static_cast<int32_t>(kRate), "SetPosition after the end is not taken");
        runs[s] = play(seeking);
        CHECK(WaitFor([&] { return seeking.GetPosition(&seeking) > static_cast<int32_t>(kRate); }, 5s), "the new run does not play");
    }

    // Stop ends every run, paused or not.
    TPluginRecord &pausedToo = outs[slots > 1 ? 1 : 0]->Record;
    pausedToo.PauseStream(&pausedToo);
    CHECK(HeldPosition(pausedToo) >= 0, "the second pause does not hold the position");
    for (int i = 0; i < slots; ++i) {
        TPluginRecord &out = outs[i]->Record;
        out.StopStream(&out);
        CHECK(runs[i].wait_for(5s) == std::future_status::ready, "output %d ignores StopStream", i);
    }
    for (int i = 0; i < slots; ++i)
        if (runs[i].wait_for(0s) != std::future_status::ready)
            std::_Exit(1); // a run that cannot be stopped cannot be closed either
    // Once the stop's fade is heard, a stopped output holds no running
    // device; the next run starts it again, and its stop lets it go.
    CHECK(WaitFor([] { return RunningDevices() == 0; }, 2s), "%d device(s) run after the stop", RunningDevices());
    TPluginRecord &again = outs[0]->Record;
    again.SetPosition(&again, kRate);
    runs[0] = play(again);
    CHECK(WaitFor([&] { return again.GetPosition(&again) > static_cast<int32_t>(kRate); }, 5s),
          "a run after the stop does not play");
    CHECK(RunningDevices() == 1, "%d devices run for the one output playing", RunningDevices());
    again.StopStream(&again);
    if (runs[0].wait_for(5s) != std::future_status::ready) {
        std::fprintf(stderr, "control: the run after the stop ignores StopStream\n");
        std::_Exit(1);
    }
    CHECK(WaitFor([] { return RunningDevices() == 0; }, 2s), "the device runs after the second stop");
    for (int i = 0; i < slots; ++i) {
        TPluginRecord &out = outs[i]->Record;
        CHECK(out.ErrorCode == 0, "output %d: %s", i, out.GetErrorText(&out));
    }
    closeAll();
    for (int i = 0; i < slots; ++i)
        CHECK(decoders[i]->Closes == 1 && decoders[i]->Overlaps == 0, "decoder %d misused", i);
    if (rc == 0)
        std::printf("control: %d device(s) played, paused, resumed, seeked, stopped and went idle\n", slots);
    return rc;
}

} // namespace

// Five outputs play through SDL; the server is killed: every PlayStream
// returns within 1 s with "The sound device was lost".
int Lost(const char *tpx, pid_t server)
{
    using namespace std::chrono_literals;
    std::string error;
    TGetInfo getInfo = PluginGetInfo(tpx, &error);
    if (getInfo == nullptr) {
        std::fprintf(stderr, "cannot load %s: %s\n", tpx, error.c_str());
        return 1;
    }
    int rc = 0;
    std::vector<std::unique_ptr<TSynthDecoder>> decoders;
    std::vector<std::unique_ptr<TOutput>> outs;
    std::vector<std::future<void>> runs;
    for (int i = 0; i < 5; ++i) {
        decoders.push_back(std::make_unique<TSynthDecoder>(kRate, 2, 60 * kRate,
                                                           TSynthDecoder::Sine(200 + 100 * i, 2000, kRate)));
        outs.push_back(std::make_unique<TOutput>(getInfo, *decoders.back()));
        TPluginRecord &r = outs.back()->Record;
        if (r.OpenStream(&r) == 0) {
            std::fprintf(stderr, "lost: OpenStream %d failed\n", i);
            return 1;
        }
        r.SetPosition(&r, 0);
        runs.push_back(std::async(std::launch::async, [&r] { r.PlayStream(&r, 0, r.GetLength(&r)); }));
    }
    for (auto &o : outs) {
        TPluginRecord &r = o->Record;
        CHECK(WaitFor([&] { return r.GetPosition(&r) > 0; }, 5s), "an output does not play");
    }
    const auto killed = std::chrono::steady_clock::now();
    CHECK(kill(server, SIGKILL) == 0, "cannot kill the server");
    for (size_t i = 0; i < outs.size(); ++i) {
        TPluginRecord &r = outs[i]->Record;
        const bool back = runs[i].wait_until(killed + 1s) == std::future_status::ready;
        CHECK(back, "PlayStream %zu did not return within 1 s of the server's death", i);
        if (!back) {
            r.StopStream(&r);
            runs[i].wait_for(10s);
            continue;
        }
        CHECK(r.ErrorCode != 0 && std::string(r.GetErrorText(&r)) == "The sound device was lost",
              "output %zu: \"%s\"", i, r.ErrorCode ? r.GetErrorText(&r) : "no error");
    }
    std::printf("lost server on SDL: %.0f ms until every PlayStream returned\n",
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - killed).count());
    for (auto &o : outs)
        o->Record.CloseStream(&o->Record);
    return rc;
}

int main(int argc, char **argv)
{
    const std::string what = argc > 1 ? argv[1] : "";
    if (what == "lost" && argc == 4)
        return Lost(argv[2], pid_t(std::atoi(argv[3])));
    if (what == "control" && argc == 4)
        return Control(argv[2], std::max(1, std::min(5, std::atoi(argv[3]))));
    if (what == "drivers" && argc == 2)
        return Drivers();
    if (what == "play" && argc == 6)
        return Play(argv[2], std::atof(argv[3]), std::atof(argv[4]), std::atoi(argv[5]));
    if (what == "analyze" && argc == 7)
        return Analyze(argv[2], static_cast<uint32_t>(std::atoi(argv[3])), std::atof(argv[4]), std::atof(argv[5]),
                       std::atof(argv[6]));
    std::fprintf(stderr, "usage: speaker_tone drivers | play <tpx> <seconds> <hz> <volume> | "
                         "analyze <raw> <rate> <hz> <dBFS> <seconds> | control <tpx> <outputs>\n");
    return 2;
}
