// Helper of the sound server test (pulse_test.sh):
//   speaker_tone drivers
//       lists the audio backends this SDL2 build has, one a line;
//   speaker_tone play <Speaker.tpx> <seconds> <hz> <volume>
//       plays a sine of <hz> at -6 dBFS peak on the default device through
//       Speaker.tpx, at <volume> hundredths of a dB;
//   speaker_tone analyze <raw s16le stereo> <rate> <hz> <dBFS> <seconds>
//       checks that a recording holds that tone: its frequency within 1 %,
//       its level (RMS, dBFS) within 3 dB, for at least half its length.
// Exit 0 when all is well, 1 otherwise, with the reason on stderr.

#include "SpeakerHarness.h"

#include <SDL.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <future>
#include <string>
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
    TGetInfo getInfo = SpeakerGetInfo(tpx, &error);
    if (getInfo == nullptr) {
        std::fprintf(stderr, "cannot load %s: %s\n", tpx, error.c_str());
        return 1;
    }
    TSynthDecoder decoder(kRate, 2, static_cast<int32_t>(seconds * kRate),
                          [hz](int64_t frame, int) {
                              return static_cast<int16_t>(std::lround(kAmplitude * std::sin(2 * M_PI * hz * frame / kRate)));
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
        if (10 * std::log10(sum / window + 1e-20) > dbfs - 20) {
            first = std::min(first, w);
            last = w + window;
        }
    }
    if (first == SIZE_MAX) {
        std::fprintf(stderr, "no tone in %zu recorded frames\n", frames);
        return 1;
    }
    const double found = double(last - first) / rate;
    // Measure inside, away from the edges.
    const size_t margin = (last - first) / 10;
    const size_t a = first + margin, b = last - margin;
    double sum = 0;
    size_t crossings = 0;
    for (size_t i = a; i < b; ++i) {
        sum += left[i] * left[i];
        if (i > a && (left[i - 1] < 0) != (left[i] < 0))
            ++crossings;
    }
    const double level = 10 * std::log10(sum / (b - a));
    const double frequency = crossings / 2.0 / (double(b - a) / rate);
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

} // namespace

int main(int argc, char **argv)
{
    const std::string what = argc > 1 ? argv[1] : "";
    if (what == "drivers" && argc == 2)
        return Drivers();
    if (what == "play" && argc == 6)
        return Play(argv[2], std::atof(argv[3]), std::atof(argv[4]), std::atoi(argv[5]));
    if (what == "analyze" && argc == 7)
        return Analyze(argv[2], static_cast<uint32_t>(std::atoi(argv[3])), std::atof(argv[4]), std::atof(argv[5]),
                       std::atof(argv[6]));
    std::fprintf(stderr, "usage: speaker_tone drivers | play <tpx> <seconds> <hz> <volume> | "
                         "analyze <raw> <rate> <hz> <dBFS> <seconds>\n");
    return 2;
}
