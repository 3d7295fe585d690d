#pragma once

// A decoder record implemented by the test itself: a known signal of known
// length, s16 interleaved, linked as an output's Source the way the host
// links a chain. It counts opens and closes, can fail to open or fail in
// the middle, can hold its reads at a chosen frame (a gate) until the test
// lets them go, and notices when two threads enter it at once.

#include <tonepath/plugin.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <numbers>
#include <thread>
#include <vector>

class TSynthDecoder {
public:
    using TSignal = std::function<int16_t(int64_t frame, int channel)>;

    TSynthDecoder(uint32_t rate, uint32_t channels, int32_t length, TSignal signal)
        : Rate(rate), Channels(channels), Length(length), Signal(std::move(signal))
    {
        Record.Reserved2 = reinterpret_cast<TPluginWord>(this);
        Record.Name = "SynthDecoder";
        Record.OpenStream = OpenStream;
        Record.CloseStream = CloseStream;
        Record.GetFormat = GetFormat;
        Record.GetLength = GetLength;
        Record.GetPosition = GetPosition;
        Record.SetPosition = SetPosition;
        Record.ChainRead = ChainRead;
        Record.GetErrorText = GetErrorText;
    }
    TSynthDecoder(const TSynthDecoder &) = delete;
    TSynthDecoder &operator=(const TSynthDecoder &) = delete;

    // Sine on both channels (the right one at 1.5 times the frequency).
    static TSignal Sine(double frequency, double amplitude, uint32_t rate)
    {
        return [=](int64_t frame, int channel) {
            const double f = channel == 0 ? frequency : frequency * 1.5;
            return static_cast<int16_t>(std::lround(amplitude * std::sin(2 * std::numbers::pi * f * static_cast<double>(frame) / rate)));
        };
    }
    // A value per frame and channel that repeats only every 65536 frames and
    // is mostly far from zero, so that each frame can be told apart and its
    // gain measured.
    static TSignal Tag(uint32_t seed = 0)
    {
        return [=](int64_t frame, int channel) {
            const uint32_t k = channel == 0 ? 40503u : 30011u;
            return static_cast<int16_t>(static_cast<uint16_t>(static_cast<uint32_t>(frame) * k + seed * 977u + 7u));
        };
    }

    int16_t Sample(int64_t frame, int channel) const { return Signal(frame, Channels == 1 ? 0 : channel); }

    // What a stereo output plays for frames [from, to): mono on both sides.
    std::vector<int16_t> Expected(int64_t from, int64_t to) const
    {
        std::vector<int16_t> out;
        for (int64_t f = from; f < to; ++f) {
            out.push_back(Sample(f, 0));
            out.push_back(Sample(f, 1));
        }
        return out;
    }

    void SetGate(int64_t frame)
    {
        std::lock_guard guard(GateLock);
        GateFrame = frame;
        GateOpen = false;
        AtGate = false;
    }
    bool WaitAtGate(std::chrono::milliseconds timeout)
    {
        std::unique_lock lock(GateLock);
        return GateWake.wait_for(lock, timeout, [&] { return AtGate; });
    }
    void OpenGate()
    {
        std::lock_guard guard(GateLock);
        GateOpen = true;
        GateWake.notify_all();
    }

    TPluginRecord Record{};
    const uint32_t Rate;
    const uint32_t Channels;
    const int32_t Length;
    uint32_t BitsPerSample = 16;
    int32_t OpenResult = 1;
    int32_t OpenErrorCode = 0;
    int64_t FailAtFrame = -1;
    std::chrono::microseconds SeekDelay{0};

    std::atomic<int> Opens{0};
    std::atomic<int> Closes{0};
    std::atomic<int> Overlaps{0};
    std::atomic<int> Seeks{0};

private:
    static TSynthDecoder *Self(TPluginRecord *record)
    {
        return reinterpret_cast<TSynthDecoder *>(record->Reserved2);
    }

    // Counts entries from a second thread while one is inside.
    struct TEntry {
        explicit TEntry(TSynthDecoder *d) : D(d)
        {
            if (D->Inside.fetch_add(1) != 0)
                ++D->Overlaps;
        }
        ~TEntry() { --D->Inside; }
        TSynthDecoder *D;
    };

    static int32_t TP_CALL OpenStream(TPluginRecord *self)
    {
        TSynthDecoder *d = Self(self);
        TEntry entry(d);
        ++d->Opens;
        self->ErrorCode = 0;
        if (d->OpenResult == 0) {
            self->ErrorCode = d->OpenErrorCode;
            return 0;
        }
        d->Position = 0;
        d->Format = {d->Channels, d->BitsPerSample, d->Rate, d->Rate};
        self->Opened = 1;
        return 1;
    }
    static void TP_CALL CloseStream(TPluginRecord *self)
    {
        TSynthDecoder *d = Self(self);
        TEntry entry(d);
        ++d->Closes;
        self->Opened = 0;
    }
    static const TPluginFormat *TP_CALL GetFormat(TPluginRecord *self) { return &Self(self)->Format; }
    static int32_t TP_CALL GetLength(TPluginRecord *self) { return Self(self)->Length; }
    static int32_t TP_CALL GetPosition(TPluginRecord *self)
    {
        TSynthDecoder *d = Self(self);
        TEntry entry(d);
        return static_cast<int32_t>(d->Position);
    }
    static void TP_CALL SetPosition(TPluginRecord *self, int32_t position)
    {
        TSynthDecoder *d = Self(self);
        TEntry entry(d);
        ++d->Seeks;
        if (d->SeekDelay.count() > 0)
            std::this_thread::sleep_for(d->SeekDelay); // a seek that takes its time widens races
        d->Position = std::clamp<int64_t>(position, 0, d->Length);
    }
    static const char *TP_CALL GetErrorText(TPluginRecord *) { return "synthetic decoder error"; }
    static int32_t TP_CALL ChainRead(TPluginRecord *self, void *buffer, int32_t size)
    {
        TSynthDecoder *d = Self(self);
        {
            std::unique_lock lock(d->GateLock);
            if (d->GateFrame >= 0 && d->Position >= d->GateFrame && !d->GateOpen) {
                d->AtGate = true;
                d->GateWake.notify_all();
                // Bounded: a test that forgets the gate fails instead of hanging.
                d->GateWake.wait_for(lock, std::chrono::seconds(10), [&] { return d->GateOpen; });
            }
        }
        TEntry entry(d);
        if (d->FailAtFrame >= 0 && d->Position >= d->FailAtFrame) {
            self->ErrorCode = 1;
            return -1;
        }
        const int64_t frameBytes = 2 * d->Channels;
        int64_t frames = std::min<int64_t>(size / frameBytes, d->Length - d->Position);
        {
            std::lock_guard guard(d->GateLock);
            if (d->GateFrame >= 0 && !d->GateOpen && d->Position < d->GateFrame)
                frames = std::min(frames, d->GateFrame - d->Position);
        }
        if (d->FailAtFrame >= 0)
            frames = std::min(frames, d->FailAtFrame - d->Position);
        int16_t *out = static_cast<int16_t *>(buffer);
        for (int64_t i = 0; i < frames; ++i)
            for (uint32_t c = 0; c < d->Channels; ++c)
                *out++ = d->Signal(d->Position + i, static_cast<int>(c));
        d->Position += frames;
        return static_cast<int32_t>(frames * frameBytes);
    }

    TSignal Signal;
    TPluginFormat Format{};
    int64_t Position = 0;
    std::atomic<int> Inside{0};

    std::mutex GateLock;
    std::condition_variable GateWake;
    int64_t GateFrame = -1;
    bool GateOpen = true;
    bool AtGate = false;
};
