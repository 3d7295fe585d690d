// The file sink: writes what a device would play to a WAV file, on the
// worker, in real time (periods of about 50 ms) or as fast as it can.

#include "Backend.h"
#include "WavSink.h"

#include <algorithm>
#include <new>
#include <vector>

namespace speaker {
namespace {

using TClock = std::chrono::steady_clock;

class TSinkBackend final : public TBackend {
public:
    using TBackend::TBackend;

    int Open(const TStreamParams &params) override
    {
        Rate = params.Rate;
        Fast = params.Fast;
        // About 50 ms a period in real time: a stop or seek still acts at
        // once (the wait between periods ends on them), and fewer wake-ups
        // keep five paced slots cheap. Bigger writes when nothing paces.
        Period = Fast ? 4096 : std::max<size_t>(64, Rate / 20);
        try {
            Buffer.resize(Period * 2);
        } catch (const std::bad_alloc &) {
            return kErrMemory;
        }
        return Sink.Open(params.SinkPath.c_str(), Rate, 2) ? 0 : kErrSink;
    }

    int Start(TLock &) override
    {
        IsRunning = true;
        NextDue = TClock::now();
        return 0;
    }
    void Pause(TLock &) override { IsRunning = false; }

    int WaitRoom(TLock &lock, const std::function<bool()> &wake) override
    {
        TMixer &mixer = Shared.Mixer;
        if (mixer.Paused && mixer.Held) {
            Shared.Wake.wait(lock, [&] { return !mixer.Paused || wake(); });
            return 0;
        }
        const size_t n = Take();
        if (n == 0)
            return 0;
        if (!Write(lock, n))
            return kErrSink;
        if (!Fast) {
            NextDue += std::chrono::microseconds(static_cast<int64_t>(n) * 1000000 / Rate);
            const auto now = TClock::now();
            if (NextDue < now - std::chrono::milliseconds(100))
                NextDue = now; // fell behind (a slow disk): do not rush to catch up
            Shared.Wake.wait_until(lock, NextDue, wake);
        }
        return 0;
    }

    int DrainFade(TLock &lock) override
    {
        while (!Shared.Mixer.TailDone) {
            const size_t n = Take();
            if (n != 0 && !Write(lock, n))
                return kErrSink;
        }
        return 0;
    }

    void WaitTail(TLock &) override
    {
        // The worker writes every fade before its run returns.
        if (!Shared.Mixer.TailDone) {
            Shared.Mixer.DiscardNow();
            Shared.Wake.notify_all();
        }
    }

    bool StopRun(TLock &lock, int &error) override
    {
        error = DrainFade(lock);
        return false;
    }

    bool PlayedOut(TLock &) override { return true; }

    int EndRun(TLock &, bool) override
    {
        IsRunning = false;
        return Sink.UpdateHeader() ? 0 : kErrSink;
    }

    int64_t Latency(TLock &) override { return 0; }

    bool Close() override
    {
        {
            TLock lock(Shared.Lock);
            WaitTail(lock);
        }
        return Sink.Close();
    }

private:
    size_t Take()
    {
        bool changed = false;
        const size_t n = Shared.Mixer.Consume(Buffer.data(), Period, changed);
        if (changed)
            Shared.Wake.notify_all();
        return n;
    }
    bool Write(TLock &lock, size_t n)
    {
        lock.unlock();
        const bool ok = Sink.Write(Buffer.data(), n);
        lock.lock();
        return ok;
    }

    TWavSink Sink;
    std::vector<int16_t> Buffer;
    uint32_t Rate = 0;
    size_t Period = 0;
    bool Fast = false;
    TClock::time_point NextDue;
};

} // namespace

std::unique_ptr<TBackend> MakeSinkBackend(TShared &shared)
{
    return std::unique_ptr<TBackend>(new (std::nothrow) TSinkBackend(shared));
}

} // namespace speaker
