// A small plug-in family that keeps the contract without decoding anything,
// built once per role under the real file names. The environment setting
// TIDY_FAULT=<fault> makes the library whose role owns that fault break the
// contract in that one way, so that the checker's tests see each failure
// alone. The stream is silence: Length frames at Rate, played in real time.

#include <tonepath/plugin.h>

#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string_view>
#include <thread>

#ifndef TIDY_ROLE
#error "TIDY_ROLE must name the role"
#endif

namespace {

constexpr std::string_view Role = TIDY_ROLE;
constexpr uint32_t Rate = 8000;
constexpr int32_t Length = 20 * Rate;

bool Fault(std::string_view name)
{
    const char *fault = std::getenv("TIDY_FAULT");
    return fault != nullptr && name == fault;
}

struct TInstance {
    std::mutex Lock;
    std::condition_variable Changed;
    bool Stop = false;
    bool Paused = false;
    bool InPlay = false;
    int32_t Position = 0;
    int32_t RunStart = 0; // where the sound now heard began
    TPluginFormat Format{2, 16, Rate, Rate};
};

// The "late" faults: what is heard trails what was played by two seconds,
// as behind a sound server that reports that much latency.
bool Late()
{
    return Fault("late") || Fault("late-ignore-seek-playing");
}
constexpr int32_t LatencyFrames = 2 * int32_t(Rate);

// What the "shared-state" fault keeps in a static, against the rules.
std::atomic<int32_t> SharedPosition{0};

TInstance *State(TPluginRecord *self)
{
    return static_cast<TInstance *>(self->Instance);
}

int32_t LoadPosition(TInstance *state)
{
    return Fault("shared-state") ? SharedPosition.load() : state->Position;
}

void StorePosition(TInstance *state, int32_t position)
{
    if (Fault("shared-state"))
        SharedPosition = position;
    else
        state->Position = position;
}

const char *TP_CALL GetErrorText(TPluginRecord *)
{
    return "the tidy fake was told to fail";
}

int32_t TP_CALL OpenStream(TPluginRecord *self)
{
    self->ErrorCode = 0;
    if constexpr (Role == "reader") {
        struct stat info;
        if (Fault("open-fails") || self->FileName == nullptr || stat(self->FileName, &info) != 0) {
            self->ErrorCode = 1;
            return 0;
        }
    } else {
        TPluginRecord *source = self->Source;
        if (source == nullptr || source->OpenStream(source) == 0)
            return 0;
    }
    if constexpr (Role == "output") {
        if (Fault("hang-open"))
            for (;;)
                std::this_thread::sleep_for(std::chrono::seconds(1));
        self->Instance = new TInstance;
        if (Fault("open-not-opened"))
            return 1;
    }
    self->Opened = 1;
    return 1;
}

void TP_CALL CloseStream(TPluginRecord *self)
{
    if (self->Source != nullptr)
        self->Source->CloseStream(self->Source);
    delete State(self);
    self->Instance = nullptr;
    if (!(Role == "output" && Fault("close-leaves-opened")))
        self->Opened = 0;
}

const TPluginFormat *TP_CALL GetFormat(TPluginRecord *self)
{
    TInstance *state = State(self);
    if (state == nullptr)
        return nullptr;
    if (Fault("zero-rate"))
        state->Format.Rate = 0;
    return &state->Format;
}

void TP_CALL GetInfoText(TPluginRecord *, char *buffer, int32_t size)
{
    if (size <= 0)
        return;
    if (Fault("unterminated-info")) {
        std::memset(buffer, 'x', size_t(size));
        return;
    }
    if (Fault("info-overrun")) {
        std::memset(buffer, 'x', size_t(size) + 40);
        buffer[size + 39] = '\0';
        return;
    }
    const char text[] = "Tidy silence, 8000 Hz, stereo";
    const size_t n = std::min(sizeof text - 1, size_t(size) - 1);
    std::memcpy(buffer, text, n);
    buffer[n] = '\0';
}

void TP_CALL SetVolume(TPluginRecord *, int32_t, int32_t) {}

int32_t TP_CALL GetLength(TPluginRecord *self)
{
    return State(self) != nullptr ? Length : 0;
}

int32_t TP_CALL GetPosition(TPluginRecord *self)
{
    TInstance *state = State(self);
    if (state == nullptr || Fault("no-position"))
        return 0;
    std::lock_guard guard(state->Lock);
    const int32_t position = LoadPosition(state);
    return Late() ? std::max(state->RunStart, position - LatencyFrames) : position;
}

void TP_CALL SetPosition(TPluginRecord *self, int32_t position)
{
    TInstance *state = State(self);
    if (state == nullptr)
        return;
    std::lock_guard guard(state->Lock);
    const bool ignored = Fault("ignore-seek") ||
                         ((Fault("ignore-seek-playing") || Fault("late-ignore-seek-playing")) && state->InPlay);
    if (!ignored) {
        StorePosition(state, std::clamp(position, 0, Length));
        state->RunStart = LoadPosition(state);
    }
    if (!state->InPlay)
        state->Stop = false;
}

void TP_CALL PauseStream(TPluginRecord *self)
{
    if (Fault("pause-ignored"))
        return;
    if (TInstance *state = State(self)) {
        std::lock_guard guard(state->Lock);
        state->Paused = true;
    }
}

void TP_CALL ResumeStream(TPluginRecord *self)
{
    if (TInstance *state = State(self)) {
        std::lock_guard guard(state->Lock);
        state->Paused = false;
        state->Changed.notify_all();
    }
}

void TP_CALL StopStream(TPluginRecord *self)
{
    if (TInstance *state = State(self)) {
        std::lock_guard guard(state->Lock);
        state->Stop = true;
        state->Changed.notify_all();
    }
}

void TP_CALL PlayStream(TPluginRecord *self, int32_t, int32_t)
{
    TInstance *state = State(self);
    if (state == nullptr || self->Opened == 0)
        return;
    if (Fault("crash-in-thread")) {
        // A thread of the plug-in's own that blocks every signal, as a sound
        // library's main loop does, then crashes: no handler in the process
        // can run for it.
        std::thread([] {
            sigset_t all;
            sigfillset(&all);
            pthread_sigmask(SIG_BLOCK, &all, nullptr);
            std::this_thread::sleep_for(std::chrono::milliseconds(150));
            // Not null, which a sanitizer would report in time: an address
            // that is simply not mapped.
            *reinterpret_cast<volatile int *>(uintptr_t(16)) = 1;
        }).detach();
    }
    constexpr auto Tick = std::chrono::milliseconds(10);
    std::unique_lock guard(state->Lock);
    state->InPlay = true;
    state->RunStart = LoadPosition(state);
    for (;;) {
        const bool stopHonoured = !Fault("ignore-stop") && !(Fault("ignore-stop-paused") && state->Paused);
        if (state->Stop && stopHonoured)
            break;
        const int32_t position = LoadPosition(state);
        if (position >= Length)
            break;
        if (!state->Paused)
            StorePosition(state, std::min(Length, position + int32_t(Rate / 100)));
        state->Changed.wait_for(guard, Tick);
    }
    state->Stop = false;
    state->InPlay = false;
    if (Fault("play-error"))
        self->ErrorCode = 2;
}

} // namespace

extern "C" TP_EXPORT void TP_CALL GetInfo(TPluginRecord *record)
{
    static const char name[] = "Tidy " TIDY_ROLE;
    record->Name = (Role == "reader" && Fault("null-name")) ? nullptr : name;
    record->OpenStream = OpenStream;
    record->CloseStream = CloseStream;
    record->GetFormat = GetFormat;
    record->GetInfoText = GetInfoText;
    record->GetErrorText = GetErrorText;
    record->SetVolume = SetVolume;
    record->GetLength = GetLength;
    record->GetPosition = GetPosition;
    record->SetPosition = (Role == "decoder" && Fault("null-entry")) ? nullptr : SetPosition;
    record->PauseStream = PauseStream;
    record->ResumeStream = ResumeStream;
    record->StopStream = StopStream;
    record->PlayStream = PlayStream;
}
