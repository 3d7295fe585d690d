// Speaker.tpx: the output of our plug-in family. Plays the decoder's PCM on
// one stream per output record, natively on a PulseAudio server (PulseAudio,
// or PipeWire through pipewire-pulse) or through SDL2 anywhere else, or
// writes it to a WAV file.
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
//   QUINTUNE_SPEAKER_BACKEND=pulse|sdl
//       The device backend. Otherwise: SDL2 when SDL_AUDIODRIVER is set;
//       libpulse when PULSE_SERVER is set or a server's socket exists
//       ($PULSE_RUNTIME_PATH/native, $XDG_RUNTIME_DIR/pulse/native); SDL2
//       else. Nothing is asked of a server to decide.
//   PULSE_SINK, PULSE_SERVER
//       libpulse's own choice of sink and server.
//   SDL_AUDIODRIVER=<driver>
//       SDL's own choice of backend (pulseaudio, pipewire, alsa, ...). Read
//       once per process, when the first device is opened.
//   SDL_AUDIO_DEVICE_NAME=<name>
//       SDL's own choice of device, by the name the backend lists; the
//       default device otherwise.
//
// On libpulse, OpenStream asks nothing of the server: the stream is made at
// the first PlayStream, on the worker, which reports a server that does not
// answer within 1 s as "No sound device could be opened"; a StopStream
// ends that wait at once, without an error. A server lost
// while playing ends PlayStream at once with "The sound device was lost";
// the next PlayStream connects again. Streams are corked while their slot
// is paused or stopped.
//
// A stream's name on the server (SDL2's and libpulse's alike) is "title -
// artist" from our decoder's tags, else the reader's file name (reached
// through the decoder's Source), in UTF-8; a second stream of the same name
// in the process gets " (2)" after it, a third " (3)", from a table of the
// names taken that the whole process shares (see StreamNames.h).
//
// Gain is applied where the audio leaves for the device: on SDL2 and the
// sink in periods of about 20 ms, so that a pause, stop, seek or volume
// change is heard within a period; on libpulse, whose server holds much
// more, a change writes over what the server holds from a little past what
// is heard. Those changes ramp the gain linearly over 5 ms. A run from frame
// 0 plays its first frame at full gain, so a whole stream is exact at 0/0;
// a run from any other frame ramps in over 5 ms and is exact after it.
// StopStream ends PlayStream at once; a device sounds the 5 ms fade after
// it returned, and the sink writes it before. GetPosition counts the frames
// heard: those handed to the device less what the device still holds (the
// sink holds nothing), never those read ahead from the decoder. It gives
// them in the decoder's position units; the device plays the format
// record's SampleRate, which is Rate times the frames of a unit.
//
// Layout: Mixer (ring, ramps, gains), one backend a file behind Backend.h
// (SinkBackend, SdlBackend, PulseBackend), and the entry points here.

#include "Backend.h"
#include "Mixer.h"
#include "StreamNames.h"

#include <tonepath/plugin.h>

#include <sys/stat.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

namespace speaker {

const char *ErrorTextOf(intptr_t code)
{
    switch (code) {
    case kErrNoDevice: return "No sound device could be opened";
    case kErrFormat: return "The decoder delivers a sample format the output cannot play";
    case kErrSink: return "The sound file of the sink could not be written";
    case kErrMemory: return "Out of memory";
    case kErrNoDecoder: return "The output has no decoder";
    case kErrDeviceStalled: return "The sound device stopped playing";
    case kErrDeviceLost: return "The sound device was lost";
    default: return "Unknown output error";
    }
}

namespace {

constexpr int kRampMs = 5;
// Decoder reads: about 43 ms at 48 kHz, several per ring.
constexpr size_t kReadFrames = 2048;

struct TInstance : TShared {
    // Fixed from OpenStream to CloseStream.
    TPluginRecord *Decoder = nullptr;
    TPluginFormat Format{};
    uint32_t PcmRate = 0; // frames per second of the decoder's PCM
    int64_t Unit = 1;     // frames of a position unit
    int32_t Length = 0;   // units
    size_t SourceFrameBytes = 0;
    std::unique_ptr<TBackend> Backend;
    std::unique_ptr<TStreamName> Name; // held until the close

    // The worker's alone while PlayStream runs.
    std::vector<int16_t> ReadBuffer;

    // Behind Lock: shared by the window's thread, the worker and a
    // backend's thread.
    int64_t SegmentBase = 0; // frame of the source where the mixer's count began
    bool Playing = false;
    bool DirectSeek = false;
    bool SeekPending = false;
    int32_t SeekTarget = 0;

    ~TInstance()
    {
        // A device backend's thread takes Lock: closed without it.
        Backend.reset();
    }

    int32_t Position(TLock &lock) const
    {
        // Latency may let go of Lock for a while: what it counts against
        // is read after it.
        const int64_t latency = Backend->Latency(lock);
        const int64_t heard = std::max<int64_t>(0, Mixer.Consumed - latency);
        return static_cast<int32_t>(std::clamp<int64_t>((SegmentBase + heard) / Unit, 0, INT32_MAX));
    }

    // A new segment of the source begins at unit landed.
    void Restart(int32_t landed)
    {
        Mixer.ClearRing();
        Mixer.Consumed = 0;
        SegmentBase = int64_t(std::clamp(landed, 0, Length)) * Unit;
        EndOfStream = false;
    }

    void Run(TLock &lock, TPluginRecord *self);
};

TInstance *InstanceOf(TPluginRecord *self)
{
    return static_cast<TInstance *>(self->Instance);
}

// The playing loop, on the worker, with Lock held.
void TInstance::Run(TLock &lock, TPluginRecord *self)
{
    const auto interrupt = [&] { return StopLatch || SeekPending; };
    for (;;) {
        if (StopLatch) {
            Mixer.BeginFadeOut(TFadeOut::Stop);
            // Muted by the fade from here on: the pause, if any, may end.
            Mixer.Paused = false;
            int error = 0;
            Backend->StopRun(lock, error);
            if (error != 0)
                self->ErrorCode = error;
            return;
        }
        if (SeekPending) {
            SeekPending = false;
            const int32_t target = SeekTarget;
            Mixer.BeginFadeOut(TFadeOut::Seek);
            if (const int error = Backend->DrainFade(lock)) {
                self->ErrorCode = error;
                return;
            }
            // A stop during the seek's fade: what is left fades with it.
            if (StopLatch)
                continue;
            lock.unlock();
            Decoder->SetPosition(Decoder, target);
            const int32_t landed = Decoder->GetPosition(Decoder);
            lock.lock();
            Restart(landed);
            // Fade stays at 0: the new place ramps in.
            continue;
        }
        if (!EndOfStream && Mixer.Ring.Space() >= kReadFrames) {
            lock.unlock();
            const int32_t got = Decoder->ChainRead(Decoder, ReadBuffer.data(),
                                                   static_cast<int32_t>(kReadFrames * SourceFrameBytes));
            lock.lock();
            if (got <= 0) {
                // 0 is the end; -1 is the decoder's error, on its record.
                EndOfStream = true;
            } else {
                const size_t frames = std::min(static_cast<size_t>(got) / SourceFrameBytes, kReadFrames);
                Mixer.Ring.Push(ReadBuffer.data(), frames, Format.Channels);
            }
            continue;
        }
        if (Mixer.Paused && Mixer.Held && Backend->Running()) {
            Backend->Pause(lock);
            continue;
        }
        if (!Mixer.Paused && !Backend->Running()) {
            if (const int error = Backend->Start(lock)) {
                self->ErrorCode = error;
                Mixer.DiscardNow();
                return;
            }
            continue;
        }
        if (EndOfStream && Mixer.Ring.Empty() && !Mixer.Paused && Backend->PlayedOut(lock))
            return;
        if (const int error = Backend->WaitRoom(lock, interrupt)) {
            self->ErrorCode = error;
            Mixer.DiscardNow();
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

// The decoder's format, checked, is the one place that decides what the
// backend is asked to play; false when it cannot be played.
bool TakeFormat(TInstance &in, const TPluginFormat *format)
{
    if (format == nullptr)
        return false;
    // Our decoder gives the PCM's rate apart from the position units per
    // second; a decoder that leaves it 0 counts in frames.
    const uint32_t pcmRate = format->SampleRate != 0 ? format->SampleRate : format->Rate;
    if (format->BitsPerSample != 16 || (format->Channels != 1 && format->Channels != 2) || pcmRate < 1000 ||
        pcmRate > 768000 || format->Rate == 0 || pcmRate % format->Rate != 0)
        return false;
    in.Format = *format;
    in.PcmRate = pcmRate;
    in.Unit = pcmRate / format->Rate;
    in.SourceFrameBytes = format->Channels * sizeof(int16_t);
    return true;
}

bool IsSocket(const std::string &path)
{
    struct stat st{};
    return ::stat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
}

// Which device backend an open uses: see the comment at the top. Decided
// from the environment and the file system only, never by asking a server.
bool UsePulse()
{
    const char *choice = std::getenv("QUINTUNE_SPEAKER_BACKEND");
    if (choice != nullptr && std::strcmp(choice, "pulse") == 0)
        return true;
    if (choice != nullptr && std::strcmp(choice, "sdl") == 0)
        return false;
    const char *sdlDriver = std::getenv("SDL_AUDIODRIVER");
    if (sdlDriver != nullptr && sdlDriver[0] != '\0')
        return false;
    const char *server = std::getenv("PULSE_SERVER");
    if (server != nullptr && server[0] != '\0')
        return true;
    const char *runtime = std::getenv("PULSE_RUNTIME_PATH");
    if (runtime != nullptr && runtime[0] != '\0')
        return IsSocket(std::string(runtime) + "/native");
    const char *xdg = std::getenv("XDG_RUNTIME_DIR");
    return xdg != nullptr && xdg[0] != '\0' && IsSocket(std::string(xdg) + "/pulse/native");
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

    TInstance *in = new (std::nothrow) TInstance;
    if (in == nullptr) {
        Fail(self, nullptr, kErrMemory);
        return 0;
    }
    if (!TakeFormat(*in, decoder->GetFormat(decoder))) {
        Fail(self, in, kErrFormat);
        return 0;
    }
    in->Decoder = decoder;
    in->Length = std::max<int32_t>(decoder->GetLength(decoder), 0);
    in->ReadFrames = kReadFrames;
    in->Mixer.RampFrames = std::max<int>(1, static_cast<int>(in->PcmRate) * kRampMs / 1000);
    int32_t volume = 0, balance = 0;
    UnpackVolume(self->Reserved30, volume, balance);
    in->Mixer.SetGains(GainsOf(volume, balance), false);

    const char *sinkFolder = std::getenv("QUINTUNE_SPEAKER_SINK");
    const bool sink = sinkFolder != nullptr && sinkFolder[0] != '\0';
    const char *fast = std::getenv("QUINTUNE_SPEAKER_SINK_FAST");
    TStreamParams params;
    params.Rate = in->PcmRate;
    params.Fast = fast != nullptr && std::strcmp(fast, "1") == 0;
    const long long n = static_cast<long long>(self->Reserved29) + 1;
    try {
        in->ReadBuffer.resize(kReadFrames * in->Format.Channels);
        in->Mixer.Ring.Reset(std::max<size_t>(4 * kReadFrames, in->PcmRate / 5));
        in->Name = std::make_unique<TStreamName>(BaseStreamName(decoder));
        params.Name = in->Name->Text();
        if (sink) {
            char name[64];
            std::snprintf(name, sizeof name, "/speaker-0x%016llx-%lld.wav",
                          static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(self)), n);
            params.SinkPath = std::string(sinkFolder) + name;
        }
    } catch (const std::bad_alloc &) {
        Fail(self, in, kErrMemory);
        return 0;
    }
    in->Backend = sink ? MakeSinkBackend(*in) : UsePulse() ? MakePulseBackend(*in) : MakeSdlBackend(*in);
    if (in->Backend == nullptr) {
        Fail(self, in, kErrMemory);
        return 0;
    }
    if (const int error = in->Backend->Open(params)) {
        Fail(self, in, error);
        return 0;
    }
    if (sink)
        self->Reserved29 = static_cast<TPluginWord>(n);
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
    // Closing lets a stop's fade finish sounding rather than cut it.
    const bool ok = in->Backend->Close();
    TPluginRecord *decoder = in->Decoder;
    delete in;
    self->Instance = nullptr;
    decoder->CloseStream(decoder);
    if (!ok)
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
    std::lock_guard guard(in->Lock);
    in->Mixer.SetGains(GainsOf(volume, balance), in->Playing);
    in->Wake.notify_all();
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
    TLock lock(in->Lock);
    return in->Position(lock);
}

void TP_CALL SetPosition(TPluginRecord *self, int32_t position)
{
    TInstance *in = InstanceOf(self);
    if (in == nullptr)
        return;
    TLock lock(in->Lock);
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
    in->Backend->WaitTail(lock);
    in->Mixer.ClearRing();
    in->EndOfStream = false;
    lock.unlock();
    in->Decoder->SetPosition(in->Decoder, position);
    // Where the decoder really landed: in a stream whose format changes a
    // seek is only near its target, and the position counts from there.
    const int32_t landed = in->Decoder->GetPosition(in->Decoder);
    lock.lock();
    in->DirectSeek = false;
    in->Restart(landed);
    in->Wake.notify_all();
}

void TP_CALL PauseStream(TPluginRecord *self)
{
    TInstance *in = InstanceOf(self);
    if (in == nullptr)
        return;
    std::lock_guard guard(in->Lock);
    in->Mixer.Changed = in->Mixer.Changed || !in->Mixer.Paused;
    in->Mixer.Paused = true;
    in->Wake.notify_all();
}

void TP_CALL ResumeStream(TPluginRecord *self)
{
    TInstance *in = InstanceOf(self);
    if (in == nullptr)
        return;
    std::lock_guard guard(in->Lock);
    in->Mixer.Changed = in->Mixer.Changed || in->Mixer.Paused;
    in->Mixer.Paused = false;
    in->Wake.notify_all();
}

void TP_CALL StopStream(TPluginRecord *self)
{
    TInstance *in = InstanceOf(self);
    if (in == nullptr)
        return;
    std::lock_guard guard(in->Lock);
    in->StopLatch = true;
    // A stopped slot has nothing left to hold. A running one stays paused
    // until the worker has begun the stop's fade: a device's request
    // meanwhile would otherwise play on what the pause had held.
    if (!in->Playing)
        in->Mixer.Paused = false;
    in->Wake.notify_all();
}

void TP_CALL PlayStream(TPluginRecord *self, int32_t, int32_t)
{
    TInstance *in = InstanceOf(self);
    if (in == nullptr)
        return;
    TLock lock(in->Lock);
    // An error belongs to the run that had it: one after a lost server
    // that came back would otherwise be reported at every later run's end.
    self->ErrorCode = 0;
    in->Wake.wait(lock, [&] { return !in->DirectSeek; });
    if (in->StopLatch)
        return;
    // Playing before the wait below lets go of Lock: a SetPosition from
    // now on is the worker's to perform.
    in->Playing = true;
    in->Backend->WaitTail(lock);
    // A run from the first frame starts at full level, so a whole stream
    // stays bit exact; one from anywhere else ramps in, as after a seek.
    in->Mixer.BeginRun(in->SegmentBase + in->Mixer.Consumed != 0);
    in->Run(lock, self);
    in->Playing = false;
    // A stop that came after the run's last look at it.
    if (in->StopLatch)
        in->Mixer.Paused = false;
    const bool naturalEnd = !in->StopLatch && in->Mixer.FadeOut == TFadeOut::None && in->Mixer.Ring.Empty() &&
                            self->ErrorCode == 0;
    if (const int error = in->Backend->EndRun(lock, naturalEnd))
        self->ErrorCode = error;
}

} // namespace
} // namespace speaker

extern "C" TP_EXPORT void TP_CALL GetInfo(TPluginRecord *record)
{
    using namespace speaker;
    record->Name = "Quintune Speaker 1.0";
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
