// Speaker.tpx: the output of our plug-in family. Plays the decoder's PCM on
// one SDL2 audio device per output record, or writes it to a WAV file.
//
// Environment, read at each OpenStream unless said otherwise:
//   QUINTUNE_SPEAKER_SINK=<folder>
//       Open no sound device. Each output record writes exactly what it
//       would play (after volume, balance and ramps) to
//       <folder>/speaker-0x<record address, 16 hex digits>-<n>.wav, where n
//       is 1 for the record's first stream, 2 for its second, and so on.
//       The folder must exist. Written in real time, like a device; the
//       header's sizes are right after every PlayStream return and after
//       CloseStream. Always 16-bit stereo at the decoder's rate.
//   QUINTUNE_SPEAKER_SINK_FAST=1
//       The sink writes as fast as it can instead of in real time.
//   SDL_AUDIODRIVER=<driver>
//       SDL's own choice of backend (pulseaudio, pipewire, alsa, ...). Read
//       once per process, when the first device is opened.
//   SDL_AUDIO_DEVICE_NAME=<name>
//       SDL's own choice of device, by the name the backend lists; the
//       default device otherwise.
//
// Gain is applied where the audio leaves for the device (periods of about
// 20 ms), so that a pause, stop, seek or volume change is heard within a
// period. Those changes ramp the gain linearly over 5 ms; a stream that
// starts plays its first frame at full gain, so a run from any frame is
// exact at 0/0. StopStream ends PlayStream at once; a device sounds the
// 5 ms fade after it returned, and the sink writes it before. GetPosition
// counts the frames handed to the device (or written), not those read
// ahead from the decoder.

#include "WavSink.h"

#include <tonepath/plugin.h>

#include <SDL.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <vector>

namespace {

using TClock = std::chrono::steady_clock;

// Error codes on the output record, each with its static text.
enum : int {
    kErrNoDevice = 1,
    kErrFormat,
    kErrSink,
    kErrMemory,
    kErrNoDecoder,
    kErrDeviceStalled,
};

const char *ErrorTextOf(TPluginWord code)
{
    switch (code) {
    case kErrNoDevice: return "No sound device could be opened";
    case kErrFormat: return "The decoder delivers a sample format the output cannot play";
    case kErrSink: return "The sound file of the sink could not be written";
    case kErrMemory: return "Out of memory";
    case kErrNoDecoder: return "The output has no decoder";
    case kErrDeviceStalled: return "The sound device stopped playing";
    default: return "Unknown output error";
    }
}

constexpr int kRampMs = 5;
// Decoder reads: about 43 ms at 48 kHz, several per ring.
constexpr size_t kReadFrames = 2048;
// A device that takes nothing for this long while it should play is gone.
constexpr auto kStallLimit = std::chrono::seconds(5);
// How long a fade still sounding after a stop may hold up the next seek or
// the close; it lasts 5 ms plus a device period when the device is alive.
constexpr auto kTailLimit = std::chrono::milliseconds(300);

// One gain with a linear ramp towards its target.
struct TRamp {
    double Value = 1.0;
    double Target = 1.0;
    double Step = 0.0;
    int Left = 0;

    void Jump(double v)
    {
        Value = Target = v;
        Left = 0;
    }
    void Retarget(double target, int frames)
    {
        if (target == Target)
            return;
        Target = target;
        Left = frames;
        Step = (Target - Value) / frames;
    }
    // The gain of the next frame; the last frame of a ramp gets the target
    // exactly, so a ramp back to 1 ends bit exact.
    double Advance()
    {
        if (Left > 0) {
            --Left;
            Value = Left == 0 ? Target : Value + Step;
        }
        return Value;
    }
};

// Stereo frames between the decoder and the device.
class TRing {
public:
    void Reset(size_t frames)
    {
        Data.assign(frames * 2, 0);
        Capacity = frames;
        Head = Count = 0;
    }
    size_t Size() const { return Count; }
    size_t Space() const { return Capacity - Count; }
    bool Empty() const { return Count == 0; }
    void Clear() { Head = Count = 0; }
    const int16_t *Front() const { return &Data[Head * 2]; }
    void Pop()
    {
        Head = Head + 1 == Capacity ? 0 : Head + 1;
        --Count;
    }
    void Push(int16_t left, int16_t right)
    {
        size_t tail = Head + Count;
        if (tail >= Capacity)
            tail -= Capacity;
        Data[tail * 2] = left;
        Data[tail * 2 + 1] = right;
        ++Count;
    }

private:
    std::vector<int16_t> Data;
    size_t Capacity = 0;
    size_t Head = 0;
    size_t Count = 0;
};

enum class TFadeOut { None, Stop, Seek };

int16_t Scale(int16_t sample, double gain)
{
    if (gain == 1.0)
        return sample;
    const double v = std::nearbyint(sample * gain);
    return static_cast<int16_t>(std::clamp(v, -32768.0, 32767.0));
}

// Volume and balance as the host gives them, kept in Reserved30 so that a
// SetVolume while closed holds for the next stream: the low 16 bits the
// volume, the high 16 bits the balance. Zero-filled means 0/0.
TPluginWord PackVolume(int32_t volume, int32_t balance)
{
    const uint32_t v = static_cast<uint16_t>(static_cast<int16_t>(volume));
    const uint32_t b = static_cast<uint16_t>(static_cast<int16_t>(balance));
    return static_cast<TPluginWord>(v | (b << 16));
}

void UnpackVolume(TPluginWord word, int32_t &volume, int32_t &balance)
{
    const uint32_t w = static_cast<uint32_t>(word);
    volume = static_cast<int16_t>(static_cast<uint16_t>(w & 0xFFFF));
    balance = static_cast<int16_t>(static_cast<uint16_t>(w >> 16));
}

void GainsOf(int32_t volume, int32_t balance, double &left, double &right)
{
    // Hundredths of a decibel: gain = 10^(cB / 2000).
    const double base = volume / 2000.0;
    left = std::pow(10.0, base - (balance > 0 ? balance / 2000.0 : 0.0));
    right = std::pow(10.0, base - (balance < 0 ? -balance / 2000.0 : 0.0));
}

struct TInstance {
    // Fixed from OpenStream to CloseStream.
    TPluginRecord *Decoder = nullptr;
    TPluginFormat Format{};
    int32_t Length = 0;
    size_t SourceFrameBytes = 0;
    int RampFrames = 1;
    SDL_AudioDeviceID Device = 0; // 0: the file sink
    size_t DevicePeriod = 0;
    bool Fast = false;
    size_t SinkPeriod = 0;

    // The worker's alone while PlayStream runs; the window thread's (open,
    // close) while it does not.
    TWavSink Sink;
    std::vector<int16_t> ReadBuffer;
    std::vector<int16_t> SinkBuffer;

    // Behind Lock: shared by the window's thread, the worker and SDL's
    // audio thread.
    std::mutex Lock;
    std::condition_variable Wake;
    TRing Ring;
    int64_t SegmentBase = 0;     // source frame of the ring's first segment frame
    int64_t SegmentConsumed = 0; // of it, frames handed to the device
    bool EndOfStream = false;
    bool Playing = false;
    bool DirectSeek = false;
    bool StopLatch = false;
    bool Paused = false;
    bool Held = false; // paused and silent: nothing is being taken
    bool SeekPending = false;
    int32_t SeekTarget = 0;
    TFadeOut FadeOut = TFadeOut::None;
    bool TailDone = true;
    TRamp Fade;
    TRamp Level[2];
    uint64_t SilenceAfterEnd = 0;
    uint64_t Callbacks = 0;
    bool DevicePaused = true; // SDL opens a device paused; the worker sets it

    ~TInstance()
    {
        // Closing waits for SDL's audio thread, which takes Lock: never
        // called with Lock held.
        if (Device != 0)
            SDL_CloseAudioDevice(Device);
    }

    // Hands up to max frames to the device (or sink) with gain applied.
    // Returns how many carry audio; the rest of the period is silence.
    size_t Consume(int16_t *out, size_t max)
    {
        size_t n = 0;
        while (n < max) {
            const bool mute = Paused || FadeOut != TFadeOut::None;
            Fade.Retarget(mute ? 0.0 : 1.0, RampFrames);
            if (mute && (Ring.Empty() || (Fade.Value == 0.0 && Fade.Target == 0.0))) {
                Fade.Jump(0.0);
                if (FadeOut != TFadeOut::None) {
                    // Faded out: what the stopped run left is never heard.
                    Ring.Clear();
                    FadeOut = TFadeOut::None;
                    TailDone = true;
                } else {
                    Held = true;
                }
                Wake.notify_all();
                break;
            }
            if (Ring.Empty())
                break;
            Held = false;
            const int16_t *frame = Ring.Front();
            const double fade = Fade.Advance();
            const double left = Level[0].Advance();
            const double right = Level[1].Advance();
            out[2 * n] = Scale(frame[0], left * fade);
            out[2 * n + 1] = Scale(frame[1], right * fade);
            Ring.Pop();
            ++SegmentConsumed;
            ++n;
        }
        return n;
    }

    void BeginFadeOut(TFadeOut why)
    {
        FadeOut = why;
        TailDone = false;
    }

    // Drops what remains without sounding it; only while nothing sounds.
    void DiscardNow()
    {
        Ring.Clear();
        Fade.Jump(0.0);
        FadeOut = TFadeOut::None;
        TailDone = true;
        Wake.notify_all();
    }

    // Lets a fade-out started by the worker run its course: the sink
    // writes it at once, a device is waited for.
    bool FinishFadeOut(std::unique_lock<std::mutex> &lock)
    {
        if (Device == 0) {
            while (!TailDone) {
                const size_t n = Consume(SinkBuffer.data(), SinkPeriod);
                if (n == 0)
                    continue; // Consume has finished the fade
                lock.unlock();
                const bool ok = Sink.Write(SinkBuffer.data(), n);
                lock.lock();
                if (!ok)
                    return false;
            }
            return true;
        }
        WaitTail(lock);
        return true;
    }

    // Waits for a fade-out still sounding on the device.
    void WaitTail(std::unique_lock<std::mutex> &lock)
    {
        if (TailDone)
            return;
        if (Device == 0 || DevicePaused || !Wake.wait_for(lock, kTailLimit, [&] { return TailDone; }))
            DiscardNow();
    }

    int32_t Position() const
    {
        const int64_t p = SegmentBase + SegmentConsumed;
        return static_cast<int32_t>(std::clamp<int64_t>(p, 0, INT32_MAX));
    }

    // Moves frames from ReadBuffer, in the decoder's layout, into the ring.
    void PushDecoded(size_t frames)
    {
        const int16_t *s = ReadBuffer.data();
        if (Format.Channels == 1) {
            // Mono plays on both sides, so balance works as on stereo.
            for (size_t i = 0; i < frames; ++i)
                Ring.Push(s[i], s[i]);
        } else {
            for (size_t i = 0; i < frames; ++i)
                Ring.Push(s[2 * i], s[2 * i + 1]);
        }
    }

    void Run(std::unique_lock<std::mutex> &lock, TPluginRecord *self);
};

TInstance *InstanceOf(TPluginRecord *self)
{
    return static_cast<TInstance *>(self->Instance);
}

// SDL's audio subsystem is process-wide state: one start serves every
// record of this library, and SDL_InitSubSystem must not race between the
// five slots. It stays up while the library is loaded, since no entry point
// tells the plug-in that the host's last record is gone; a failure is
// final for the process (a missing backend does not come back).
std::once_flag AudioOnce;
bool AudioStarted = false;
bool AudioReady = false;

bool StartAudio()
{
    std::call_once(AudioOnce, [] {
        AudioStarted = true;
        // The name the sound server shows for our streams.
        if (SDL_SetHint(SDL_HINT_AUDIO_DEVICE_APP_NAME, "Quintune") == SDL_FALSE) {
            // The user's own SDL_AUDIO_DEVICE_APP_NAME wins: as it should.
        }
        AudioReady = SDL_InitSubSystem(SDL_INIT_AUDIO) == 0;
    });
    return AudioReady;
}

// Stops SDL's own threads (a backend's device watcher) before the code
// they run is unmapped with this library. When nothing else in the process
// uses SDL, SDL_Quit also frees its hints and error texts, which a failed
// start leaves behind as well.
__attribute__((destructor)) void StopAudio()
{
    if (AudioReady)
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
    if (AudioStarted && SDL_WasInit(SDL_INIT_EVERYTHING) == 0)
        SDL_Quit();
}

void SDLCALL DeviceCallback(void *userdata, Uint8 *stream, int len)
{
    TInstance *in = static_cast<TInstance *>(userdata);
    int16_t *out = reinterpret_cast<int16_t *>(stream);
    const size_t frames = static_cast<size_t>(len) / 4;
    std::lock_guard guard(in->Lock);
    const size_t n = in->Consume(out, frames);
    std::memset(out + 2 * n, 0, (frames - n) * 4);
    if (n < frames && in->EndOfStream && in->Ring.Empty() && !in->Held)
        in->SilenceAfterEnd += frames - n;
    ++in->Callbacks;
    in->Wake.notify_all();
}

// The playing loop, on the worker, with Lock held.
//
// The device is fed through SDL's callback from a ring rather than with
// SDL_QueueAudio: the callback applies gain as the audio leaves, so ramps
// act within one device period however much is buffered, pausing holds
// the exact frame, and the worker sleeps on the condition the callback
// signals instead of polling a queue's size. The sink runs the same
// Consume on the worker itself.
void TInstance::Run(std::unique_lock<std::mutex> &lock, TPluginRecord *self)
{
    auto nextDue = TClock::now();
    auto lastProgress = TClock::now();
    uint64_t lastCallbacks = Callbacks;
    for (;;) {
        if (StopLatch) {
            BeginFadeOut(TFadeOut::Stop);
            if (Device == 0) {
                if (!FinishFadeOut(lock))
                    self->ErrorCode = kErrSink;
            } else if (DevicePaused) {
                DiscardNow();
            }
            // A device plays the 5 ms fade after we returned.
            return;
        }
        if (SeekPending) {
            SeekPending = false;
            const int32_t target = SeekTarget;
            BeginFadeOut(TFadeOut::Seek);
            if (!FinishFadeOut(lock)) {
                self->ErrorCode = kErrSink;
                return;
            }
            lock.unlock();
            Decoder->SetPosition(Decoder, target);
            const int32_t landed = Decoder->GetPosition(Decoder);
            lock.lock();
            Ring.Clear();
            SegmentBase = std::clamp(landed, 0, Length);
            SegmentConsumed = 0;
            EndOfStream = false;
            SilenceAfterEnd = 0;
            // Fade stays at 0: the new place ramps in.
            continue;
        }
        if (!EndOfStream && Ring.Space() >= kReadFrames) {
            lock.unlock();
            const int32_t got = Decoder->ChainRead(Decoder, ReadBuffer.data(),
                                                   static_cast<int32_t>(kReadFrames * SourceFrameBytes));
            lock.lock();
            if (got <= 0) {
                // 0 is the end; -1 is the decoder's error, on its record.
                EndOfStream = true;
            } else {
                const size_t frames = std::min(static_cast<size_t>(got) / SourceFrameBytes, kReadFrames);
                PushDecoded(frames);
            }
            continue;
        }

        if (Device == 0) {
            if (Paused && Held) {
                Wake.wait(lock, [&] { return !Paused || StopLatch || SeekPending; });
                nextDue = TClock::now();
                continue;
            }
            const size_t n = Consume(SinkBuffer.data(), SinkPeriod);
            if (n == 0) {
                if (EndOfStream && Ring.Empty() && !Paused)
                    return;
                continue;
            }
            lock.unlock();
            const bool ok = Sink.Write(SinkBuffer.data(), n);
            lock.lock();
            if (!ok) {
                self->ErrorCode = kErrSink;
                return;
            }
            if (!Fast) {
                nextDue += std::chrono::microseconds(static_cast<int64_t>(n) * 1000000 / Format.Rate);
                const auto now = TClock::now();
                if (nextDue < now - std::chrono::milliseconds(100))
                    nextDue = now; // fell behind (a slow disk): do not rush to catch up
                Wake.wait_until(lock, nextDue, [&] { return StopLatch || SeekPending; });
            }
            continue;
        }

        // The device.
        const bool wantPause = Paused && Held && !DevicePaused;
        const bool wantResume = !Paused && DevicePaused;
        if (wantPause || wantResume) {
            // SDL's device lock is held around our callback, which takes
            // Lock: call SDL without it.
            lock.unlock();
            SDL_PauseAudioDevice(Device, wantPause ? 1 : 0);
            lock.lock();
            DevicePaused = wantPause;
            lastProgress = TClock::now();
            continue;
        }
        const auto heard = [&] { return EndOfStream && Ring.Empty() && SilenceAfterEnd >= 2 * DevicePeriod; };
        if (heard() && !Paused)
            return;
        Wake.wait_for(lock, std::chrono::milliseconds(250), [&] {
            return StopLatch || SeekPending || (Paused && Held && !DevicePaused) || (!Paused && DevicePaused) ||
                   (!EndOfStream && Ring.Space() >= kReadFrames) || heard();
        });
        if (Callbacks != lastCallbacks || DevicePaused) {
            lastCallbacks = Callbacks;
            lastProgress = TClock::now();
        } else if (TClock::now() - lastProgress > kStallLimit) {
            self->ErrorCode = kErrDeviceStalled;
            DiscardNow();
            return;
        }
    }
}

void Fail(TPluginRecord *self, TInstance *in, int code)
{
    delete in;
    TPluginRecord *decoder = self->Source;
    decoder->CloseStream(decoder);
    self->ErrorCode = code;
}

int32_t TP_CALL OpenStream(TPluginRecord *self)
{
    if (self->Instance != nullptr)
        self->CloseStream(self);
    self->ErrorCode = 0;
    TPluginRecord *decoder = self->Source;
    if (decoder == nullptr || decoder->OpenStream == nullptr) {
        self->ErrorCode = kErrNoDecoder;
        return 0;
    }
    // A failed decoder open shows the decoder's or reader's error, not ours.
    if (decoder->OpenStream(decoder) == 0)
        return 0;

    const TPluginFormat *format = decoder->GetFormat(decoder);
    if (format == nullptr || format->BitsPerSample != 16 || (format->Channels != 1 && format->Channels != 2) ||
        format->Rate < 1000 || format->Rate > 768000) {
        Fail(self, nullptr, kErrFormat);
        return 0;
    }

    TInstance *in = new (std::nothrow) TInstance;
    if (in == nullptr) {
        Fail(self, nullptr, kErrMemory);
        return 0;
    }
    in->Decoder = decoder;
    in->Format = *format;
    in->Length = std::max<int32_t>(decoder->GetLength(decoder), 0);
    in->SourceFrameBytes = format->Channels * sizeof(int16_t);
    in->RampFrames = std::max<int>(1, static_cast<int>(format->Rate) * kRampMs / 1000);
    int32_t volume = 0, balance = 0;
    UnpackVolume(self->Reserved30, volume, balance);
    double left = 1.0, right = 1.0;
    GainsOf(volume, balance, left, right);
    in->Level[0].Jump(left);
    in->Level[1].Jump(right);

    const char *sinkFolder = std::getenv("QUINTUNE_SPEAKER_SINK");
    const bool sink = sinkFolder != nullptr && sinkFolder[0] != '\0';
    const char *fast = std::getenv("QUINTUNE_SPEAKER_SINK_FAST");
    in->Fast = fast != nullptr && std::strcmp(fast, "1") == 0;
    // About 50 ms a period in real time: a stop or seek still acts at once
    // (the wait between periods ends on them), and fewer wake-ups keep five
    // paced slots cheap. Bigger writes when nothing paces.
    in->SinkPeriod = in->Fast ? 4096 : std::max<size_t>(64, format->Rate / 20);
    try {
        in->ReadBuffer.resize(kReadFrames * format->Channels);
        in->SinkBuffer.resize((sink ? in->SinkPeriod : 0) * 2);
        in->Ring.Reset(std::max<size_t>(4 * kReadFrames, format->Rate / 5));
    } catch (const std::bad_alloc &) {
        Fail(self, in, kErrMemory);
        return 0;
    }

    if (sink) {
        const long long n = static_cast<long long>(self->Reserved29) + 1;
        char name[64];
        std::snprintf(name, sizeof name, "/speaker-0x%016llx-%lld.wav",
                      static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(self)), n);
        std::string path;
        try {
            path = std::string(sinkFolder) + name;
        } catch (const std::bad_alloc &) {
            Fail(self, in, kErrMemory);
            return 0;
        }
        if (!in->Sink.Open(path.c_str(), format->Rate, 2)) {
            Fail(self, in, kErrSink);
            return 0;
        }
        self->Reserved29 = static_cast<TPluginWord>(n);
    } else {
        if (!StartAudio()) {
            Fail(self, in, kErrNoDevice);
            return 0;
        }
        SDL_AudioSpec want{};
        want.freq = static_cast<int>(format->Rate);
        want.format = AUDIO_S16SYS;
        want.channels = 2;
        // About 20 ms a period: short enough for prompt ramps, long enough
        // not to run dry on a busy machine (the server holds one more).
        Uint16 samples = 64;
        while (samples < 4096 && samples * 50u < format->Rate)
            samples = static_cast<Uint16>(samples * 2);
        want.samples = samples;
        want.callback = DeviceCallback;
        want.userdata = in;
        SDL_AudioSpec have{};
        // NULL: SDL's default device, or the one SDL_AUDIO_DEVICE_NAME names.
        // No changes allowed: SDL converts to whatever the device takes.
        in->Device = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
        if (in->Device == 0) {
            Fail(self, in, kErrNoDevice);
            return 0;
        }
        in->DevicePeriod = have.samples != 0 ? have.samples : samples;
    }

    self->Instance = in;
    self->Opened = 1;
    return 1;
}

void TP_CALL CloseStream(TPluginRecord *self)
{
    TInstance *in = InstanceOf(self);
    self->Opened = 0;
    if (in == nullptr)
        return;
    {
        std::unique_lock lock(in->Lock);
        // Let a stop's fade finish sounding rather than cut it.
        in->WaitTail(lock);
    }
    const bool sinkOk = in->Sink.Close();
    TPluginRecord *decoder = in->Decoder;
    delete in; // closes the device
    self->Instance = nullptr;
    decoder->CloseStream(decoder);
    if (!sinkOk)
        self->ErrorCode = kErrSink;
}

const TPluginFormat *TP_CALL GetFormat(TPluginRecord *self)
{
    static const TPluginFormat closed{};
    TInstance *in = InstanceOf(self);
    return in != nullptr ? &in->Format : &closed;
}

void TP_CALL GetInfoText(TPluginRecord *, char *buffer, int32_t size)
{
    if (buffer != nullptr && size > 0)
        buffer[0] = '\0';
}

const char *TP_CALL GetErrorText(TPluginRecord *self)
{
    return ErrorTextOf(self->ErrorCode);
}

void TP_CALL SetVolume(TPluginRecord *self, int32_t volume, int32_t balance)
{
    volume = std::clamp(volume, -10000, 0);
    balance = std::clamp(balance, -10000, 10000);
    self->Reserved30 = PackVolume(volume, balance);
    TInstance *in = InstanceOf(self);
    if (in == nullptr)
        return;
    double left = 1.0, right = 1.0;
    GainsOf(volume, balance, left, right);
    std::lock_guard guard(in->Lock);
    if (in->Playing) {
        in->Level[0].Retarget(left, in->RampFrames);
        in->Level[1].Retarget(right, in->RampFrames);
    } else {
        in->Level[0].Jump(left);
        in->Level[1].Jump(right);
    }
}

int32_t TP_CALL GetLength(TPluginRecord *self)
{
    // Taken at OpenStream: the decoder is not to be entered from this
    // thread while the worker plays.
    TInstance *in = InstanceOf(self);
    return in != nullptr ? in->Length : 0;
}

int32_t TP_CALL GetPosition(TPluginRecord *self)
{
    TInstance *in = InstanceOf(self);
    if (in == nullptr)
        return 0;
    std::lock_guard guard(in->Lock);
    return in->Position();
}

void TP_CALL SetPosition(TPluginRecord *self, int32_t position)
{
    TInstance *in = InstanceOf(self);
    if (in == nullptr)
        return;
    std::unique_lock lock(in->Lock);
    position = std::clamp(position, 0, in->Length);
    if (in->Playing) {
        // The worker owns the decoder now: it seeks between two reads.
        in->SeekPending = true;
        in->SeekTarget = position;
        in->Wake.notify_all();
        return;
    }
    // The host seeks before every run: a stop from before must not cut it.
    in->StopLatch = false;
    // A PlayStream arriving meanwhile waits for the seek to end, also while
    // a stop's fade is waited for.
    in->DirectSeek = true;
    in->WaitTail(lock);
    in->Ring.Clear();
    in->EndOfStream = false;
    lock.unlock();
    in->Decoder->SetPosition(in->Decoder, position);
    // Where the decoder really landed: in a stream whose format changes a
    // seek is only near its target, and the position counts from there.
    const int32_t landed = in->Decoder->GetPosition(in->Decoder);
    lock.lock();
    in->DirectSeek = false;
    in->SegmentBase = std::clamp(landed, 0, in->Length);
    in->SegmentConsumed = 0;
    in->Wake.notify_all();
}

void TP_CALL PauseStream(TPluginRecord *self)
{
    TInstance *in = InstanceOf(self);
    if (in == nullptr)
        return;
    std::lock_guard guard(in->Lock);
    in->Paused = true;
    in->Wake.notify_all();
}

void TP_CALL ResumeStream(TPluginRecord *self)
{
    TInstance *in = InstanceOf(self);
    if (in == nullptr)
        return;
    std::lock_guard guard(in->Lock);
    in->Paused = false;
    in->Wake.notify_all();
}

void TP_CALL StopStream(TPluginRecord *self)
{
    TInstance *in = InstanceOf(self);
    if (in == nullptr)
        return;
    std::lock_guard guard(in->Lock);
    in->StopLatch = true;
    // A stopped slot has nothing left to hold.
    in->Paused = false;
    in->Wake.notify_all();
}

void TP_CALL PlayStream(TPluginRecord *self, int32_t, int32_t)
{
    TInstance *in = InstanceOf(self);
    if (in == nullptr)
        return;
    std::unique_lock lock(in->Lock);
    in->Wake.wait(lock, [&] { return !in->DirectSeek; });
    if (in->StopLatch)
        return;
    // Playing before the wait below lets go of Lock: a SetPosition from
    // now on is the worker's to perform.
    in->Playing = true;
    in->WaitTail(lock);
    in->Fade.Jump(in->Paused ? 0.0 : 1.0);
    in->Held = in->Paused;
    in->SilenceAfterEnd = 0;
    in->Run(lock, self);
    in->Playing = false;
    const bool naturalEnd = !in->StopLatch && in->FadeOut == TFadeOut::None && in->Ring.Empty();
    lock.unlock();
    if (in->Device == 0) {
        if (!in->Sink.UpdateHeader())
            self->ErrorCode = kErrSink;
    } else if (naturalEnd && !in->DevicePaused) {
        // All heard: nothing to keep the device running for.
        SDL_PauseAudioDevice(in->Device, 1);
        std::lock_guard guard(in->Lock);
        in->DevicePaused = true;
    }
}

} // namespace

extern "C" TP_EXPORT void TP_CALL GetInfo(TPluginRecord *record)
{
    record->Name = "Speaker";
    record->OpenStream = OpenStream;
    record->CloseStream = CloseStream;
    record->GetFormat = GetFormat;
    record->GetInfoText = GetInfoText;
    record->GetErrorText = GetErrorText;
    record->SetVolume = SetVolume;
    record->GetLength = GetLength;
    record->GetPosition = GetPosition;
    record->SetPosition = SetPosition;
    record->PauseStream = PauseStream;
    record->ResumeStream = ResumeStream;
    record->StopStream = StopStream;
    record->PlayStream = PlayStream;
}
