// The portable device: one SDL2 audio device per output instance, fed from
// SDL's callback.
//
// The callback rather than SDL_QueueAudio: gain is applied as the audio
// leaves, so ramps act within one device period however much is buffered,
// pausing holds the exact frame, and the worker sleeps on the condition the
// callback signals instead of polling a queue's size.
//
// SDL2 itself is loaded with the first device (SdlLibrary.h).

#include "Backend.h"
#include "SdlLibrary.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <new>

namespace speaker {
namespace {

using TClock = std::chrono::steady_clock;

// A device that takes nothing for this long while it should play is gone.
constexpr auto kStallLimit = std::chrono::seconds(5);

// SDL's audio subsystem is process-wide state: the backends that hold a
// device share one start, made by the first and ended by the last, under
// AudioLock so that five slots never race on it. It must end there, not
// when the library is unloaded: SDL's end joins its device watcher, which
// may be loading a library itself, and the loader's lock that the unload
// holds would then never be let go. A failed start is final for the
// process (a missing backend does not come back).
std::mutex AudioLock;
const TSdlApi *Sdl = nullptr; // set under AudioLock before the first device
int AudioUsers = 0;
bool AudioStarted = false;
bool AudioFailed = false;
// SDL reads the stream's name from a hint, which is global to the process:
// five workers may open devices at once.
std::mutex HintLock;

bool AcquireAudio()
{
    std::lock_guard guard(AudioLock);
    if (AudioFailed)
        return false;
    if (AudioUsers == 0) {
        if ((Sdl = LoadSdl()) == nullptr) {
            AudioFailed = true;
            return false;
        }
        AudioStarted = true;
        // The application's name on the sound server; a user's own
        // SDL_AUDIO_DEVICE_APP_NAME wins, as it should.
        Sdl->SetHint(SDL_HINT_AUDIO_DEVICE_APP_NAME, "Quintune");
        // What the native output tells the server too; SDL's own default
        // would be "game".
        Sdl->SetHint(SDL_HINT_AUDIO_DEVICE_STREAM_ROLE, "music");
        // The audio subsystem brings up SDL's events, which would take
        // SIGINT and SIGTERM for an SDL_QUIT event that nobody reads: the
        // program could then no longer be ended by a signal.
        Sdl->SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
        if (Sdl->InitSubSystem(SDL_INIT_AUDIO) != 0) {
            AudioFailed = true;
            return false;
        }
    }
    ++AudioUsers;
    return true;
}

void ReleaseAudio()
{
    std::lock_guard guard(AudioLock);
    if (--AudioUsers == 0)
        Sdl->QuitSubSystem(SDL_INIT_AUDIO);
}

// When nothing else in the process uses SDL, SDL_Quit frees its hints and
// error texts, which a failed start leaves behind as well; with no
// subsystem left up it has no thread to wait for, and the library can go.
// A device still open (an output given up) keeps it loaded.
__attribute__((destructor)) void StopAudio()
{
    if (!AudioStarted || AudioUsers != 0)
        return;
    if (Sdl->WasInit(SDL_INIT_EVERYTHING) == 0)
        Sdl->Quit();
    UnloadSdl();
}

class TSdlBackend final : public TBackend {
public:
    using TBackend::TBackend;

    ~TSdlBackend() override
    {
        // Closing waits for SDL's audio thread, which takes Lock: never
        // called with Lock held.
        if (Device != 0)
            Sdl->CloseAudioDevice(Device);
        if (HoldsAudio)
            ReleaseAudio();
    }

    int Open(const TStreamParams &params) override
    {
        if (!HoldsAudio && !(HoldsAudio = AcquireAudio()))
            return kErrNoDevice;
        SDL_AudioSpec want{};
        want.freq = static_cast<int>(params.Rate);
        want.format = AUDIO_S16SYS;
        want.channels = 2;
        // About 20 ms a period: short enough for prompt ramps, long enough
        // not to run dry on a busy machine (the server holds one more).
        Uint16 samples = 64;
        while (samples < 4096 && samples * 50u < params.Rate)
            samples = static_cast<Uint16>(samples * 2);
        want.samples = samples;
        want.callback = Callback;
        want.userdata = this;
        SDL_AudioSpec have{};
        {
            std::lock_guard guard(HintLock);
            Sdl->SetHint(SDL_HINT_AUDIO_DEVICE_STREAM_NAME, params.Name.c_str());
            // NULL: SDL's default device, or the one SDL_AUDIO_DEVICE_NAME
            // names. No changes allowed: SDL converts to what the device takes.
            Device = Sdl->OpenAudioDevice(nullptr, 0, &want, &have, 0);
        }
        if (Device == 0)
            return kErrNoDevice;
        Period = have.samples != 0 ? have.samples : samples;
        return 0;
    }

    int Start(TLock &lock) override { return Run(lock, true); }
    void Pause(TLock &lock) override { Run(lock, false); }

    int WaitRoom(TLock &lock, const std::function<bool()> &wake) override
    {
        const TMixer &mixer = Shared.Mixer;
        Shared.Wake.wait_for(lock, std::chrono::milliseconds(250), [&] {
            return wake() || (mixer.Paused && mixer.Held && IsRunning) || (!mixer.Paused && !IsRunning) ||
                   (!Shared.EndOfStream && mixer.Ring.Space() >= Shared.ReadFrames) || PlayedOut(lock);
        });
        // SDL marks a device it lost as stopped, and goes on calling back
        // as if it played: the calls alone would never tell.
        if (Sdl->GetAudioDeviceStatus(Device) == SDL_AUDIO_STOPPED) {
            Shared.Mixer.DiscardNow();
            return kErrDeviceLost;
        }
        if (Callbacks != LastCallbacks || !IsRunning) {
            LastCallbacks = Callbacks;
            LastProgress = TClock::now();
        } else if (TClock::now() - LastProgress > kStallLimit) {
            Shared.Mixer.DiscardNow();
            return kErrDeviceStalled;
        }
        return 0;
    }

    int DrainFade(TLock &lock) override
    {
        WaitTail(lock);
        return 0;
    }

    void WaitTail(TLock &lock) override
    {
        if (Shared.Mixer.TailDone)
            return;
        if (!IsRunning || !Shared.Wake.wait_for(lock, kTailLimit, [&] { return Shared.Mixer.TailDone; })) {
            Shared.Mixer.DiscardNow();
            Shared.Wake.notify_all();
        }
    }

    bool StopRun(TLock &, int &error) override
    {
        error = 0;
        if (IsRunning)
            return true; // the device plays the 5 ms fade after the run returned
        Shared.Mixer.DiscardNow();
        return false;
    }

    bool PlayedOut(TLock &) override
    {
        return Shared.EndOfStream && Shared.Mixer.Ring.Empty() && SilenceAfterEnd >= 2 * Period;
    }

    int EndRun(TLock &lock, bool) override
    {
        SilenceAfterEnd = 0;
        if (!IsRunning)
            return 0;
        // A stop's fade is still to be heard: the callback that sounds its
        // end pauses the device. Waiting for it here would hold up the stop.
        if (!Shared.Mixer.TailDone)
            IdleAfterTail = true;
        else
            Run(lock, false); // all heard: nothing to keep the device running for
        return 0;
    }

    // SDL tells nothing of the server's buffer: its own period (about
    // 20 ms, what the server is asked to hold) stands for it. Silence after
    // the end pushes the last frames out.
    int64_t Latency(TLock &) override
    {
        if (!IsRunning || SilenceAfterEnd >= Period)
            return 0;
        return static_cast<int64_t>(Period - SilenceAfterEnd);
    }

    bool Close() override
    {
        TLock lock(Shared.Lock);
        WaitTail(lock);
        return true;
    }

private:
    static void SDLCALL Callback(void *userdata, Uint8 *stream, int len)
    {
        TSdlBackend *self = static_cast<TSdlBackend *>(userdata);
        TShared &shared = self->Shared;
        int16_t *out = reinterpret_cast<int16_t *>(stream);
        const size_t frames = static_cast<size_t>(len) / 4;
        std::lock_guard guard(shared.Lock);
        bool changed = false;
        const size_t n = shared.Mixer.Consume(out, frames, changed);
        std::memset(out + 2 * n, 0, (frames - n) * 4);
        if (!shared.EndOfStream)
            self->SilenceAfterEnd = 0;
        else if (n < frames && shared.Mixer.Ring.Empty() && !shared.Mixer.Held)
            self->SilenceAfterEnd += frames - n;
        if (self->IdleAfterTail && shared.Mixer.TailDone) {
            // The buffer just filled, the fade's end, is still played. SDL
            // holds its device lock around this callback, and takes it
            // again on its own thread without waiting.
            self->IdleAfterTail = false;
            self->IsRunning = false;
            Sdl->PauseAudioDevice(self->Device, 1);
        }
        ++self->Callbacks;
        shared.Wake.notify_all();
    }

    int Run(TLock &lock, bool run)
    {
        // Before Lock is let go: a callback meanwhile must not pause the
        // device this call is about to run.
        IdleAfterTail = false;
        // SDL's device lock is held around our callback, which takes Lock:
        // call SDL without it.
        lock.unlock();
        Sdl->PauseAudioDevice(Device, run ? 0 : 1);
        lock.lock();
        IsRunning = run;
        LastProgress = TClock::now();
        if (run)
            SilenceAfterEnd = 0;
        return 0;
    }

    SDL_AudioDeviceID Device = 0;
    bool HoldsAudio = false; // a share of the audio subsystem (AcquireAudio)
    size_t Period = 0;
    // Behind Lock.
    uint64_t SilenceAfterEnd = 0;
    uint64_t Callbacks = 0;
    bool IdleAfterTail = false; // pause the device once the stop's fade is heard
    // The worker's.
    uint64_t LastCallbacks = 0;
    TClock::time_point LastProgress = TClock::now();
};

} // namespace

std::unique_ptr<TBackend> MakeSdlBackend(TShared &shared)
{
    return std::unique_ptr<TBackend>(new (std::nothrow) TSdlBackend(shared));
}

} // namespace speaker
