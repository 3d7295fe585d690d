// Which libraries the real Speaker.tpx brings into the process: SDL2 only
// once an SDL device is opened, and gone again when the Speaker is
// unloaded; libpulse only once a PulseAudio device is. Each case runs in a
// fresh child process, whose maps no earlier case has touched.

#include "SpeakerHarness.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>

namespace {

constexpr uint32_t kRate = 48000;

bool Mapped(const std::string &library)
{
    std::ifstream maps("/proc/self/maps");
    for (std::string line; std::getline(maps, line);)
        if (line.find(library) != std::string::npos)
            return true;
    return false;
}

bool SdlMapped() { return Mapped("libSDL2-2.0.so"); }
bool PulseMapped() { return Mapped("/libpulse.so"); }

// One stream opened and played on the backend the environment chooses;
// false when the open failed. The run's error, if any, in error.
bool OpenAndPlay(TGetInfo getInfo, std::string *error = nullptr)
{
    TSynthDecoder decoder(kRate, 2, kRate / 10, TSynthDecoder::Sine(440, 8000, kRate));
    TOutput out(getInfo, decoder);
    if (out->OpenStream(&out.Record) == 0)
        return false;
    out->SetPosition(&out.Record, 0);
    out->PlayStream(&out.Record, 0, out->GetLength(&out.Record));
    if (error != nullptr)
        *error = out.Record.ErrorCode != 0 ? out->GetErrorText(&out.Record) : "";
    out->CloseStream(&out.Record);
    return true;
}

// What each step of the child found, as an exit code: 0 when all held.
int Steps()
{
    auto speaker = std::make_unique<TLoadedPlugin>(TP_OUTPUT_FILE_NAME);
    if (SdlMapped())
        return 1; // loading binds it
    TTempFolder folder;
    setenv("QUINTUNE_SPEAKER_SINK", folder.Str().c_str(), 1);
    setenv("QUINTUNE_SPEAKER_SINK_FAST", "1", 1);
    if (!OpenAndPlay(speaker->GetInfo()) || SdlMapped())
        return 2; // the file sink needs it
    unsetenv("QUINTUNE_SPEAKER_SINK");
    // libpulse, on a server that is not there: the run fails, SDL stays out.
    setenv("QUINTUNE_SPEAKER_BACKEND", "pulse", 1);
    setenv("PULSE_SERVER", ("unix:" + folder.Str() + "/no-server").c_str(), 1);
    OpenAndPlay(speaker->GetInfo());
    if (SdlMapped())
        return 3; // the native output needs it
    setenv("QUINTUNE_SPEAKER_BACKEND", "sdl", 1);
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    if (!OpenAndPlay(speaker->GetInfo()))
        return 4; // SDL's dummy device does not play
    if (!SdlMapped())
        return 5; // an SDL device runs without it?
    speaker.reset();
    if (SdlMapped())
        return 6; // stays after the Speaker is unloaded
    return 0;
}

// The same for libpulse, which stays once loaded (see PulseLibrary.h).
int PulseSteps()
{
    auto speaker = std::make_unique<TLoadedPlugin>(TP_OUTPUT_FILE_NAME);
    if (PulseMapped())
        return 1; // loading binds it
    TTempFolder folder;
    setenv("QUINTUNE_SPEAKER_SINK", folder.Str().c_str(), 1);
    setenv("QUINTUNE_SPEAKER_SINK_FAST", "1", 1);
    if (!OpenAndPlay(speaker->GetInfo()) || PulseMapped())
        return 2; // the file sink needs it
    unsetenv("QUINTUNE_SPEAKER_SINK");
    // (SDL2 may bring libpulse itself: not judged here.)
    // On a server that is not there: loaded to try, and the run says so.
    setenv("QUINTUNE_SPEAKER_BACKEND", "pulse", 1);
    setenv("PULSE_SERVER", ("unix:" + folder.Str() + "/no-server").c_str(), 1);
    std::string error;
    if (!OpenAndPlay(speaker->GetInfo(), &error) || !PulseMapped())
        return 3; // a PulseAudio device plays without it?
    if (error != "No sound device could be opened")
        return 4; // no server, yet another answer
    return 0;
}

TEST(SpeakerLibraries, PulseIsLoadedForAPulseDeviceOnly)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Codes: 1 loading binds libpulse, 2 the sink does, 3 a PulseAudio
    // device plays without it mapped, 4 no server gives another error than
    // "No sound device could be opened".
    EXPECT_EXIT(std::_Exit(PulseSteps()), ::testing::ExitedWithCode(0), "");
}

TEST(SpeakerLibraries, SdlIsLoadedForAnSdlDeviceOnlyAndUnloadedWithTheSpeaker)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Codes: 1 loading binds SDL2, 2 the sink does, 3 libpulse does, 4 SDL's
    // dummy device does not play, 5 it plays without SDL2 mapped, 6 SDL2
    // stays after the unload.
    EXPECT_EXIT(std::_Exit(Steps()), ::testing::ExitedWithCode(0), "");
}

} // namespace
