// The native device: one libpulse stream per output instance, on its own
// threaded main loop. Serves PulseAudio, and PipeWire through
// pipewire-pulse.
//
// Where SDL2 falls short: the stream carries the application's and the
// file's names; the buffer is small and fixed (60 ms), so that a change is
// heard within the latency budget of 60 ms; an idle stream is corked; the server's
// death is seen at once; the latency the server reports makes the position
// honest.
//
// Nothing is asked of the server before the first Start, on the worker: an
// OpenStream never waits for a server that does not answer.
//
// Locks: the main loop's lock is taken before Shared.Lock, never after it.
// The main loop's thread writes in its request callback; the worker tops up
// what the callback could not fill and does everything else.

#include "Backend.h"

#include <pulse/pulseaudio.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <new>
#include <thread>
#include <vector>

namespace speaker {
namespace {

using TClock = std::chrono::steady_clock;

// How long the worker waits for the server to take a new stream (connect,
// make, link). A PipeWire without its session manager never links one.
constexpr auto kConnectLimit = std::chrono::milliseconds(1000);
// The whole latency the server is asked for, and its requests: the server
// sets its sink's latency to about the difference of the buffer and two
// requests, so shorter requests wake this player more and longer ones wake
// the server more. 60/15 was the cheapest pair measured that kept every
// change heard within 50 ms on PulseAudio and on PipeWire.
constexpr uint32_t kBufferMs = 60;
constexpr uint32_t kRequestMs = 15;
constexpr size_t kLeadInFrames = 960; // 20 ms at 48 kHz

void Unref(pa_operation *op)
{
    if (op != nullptr)
        pa_operation_unref(op);
}

// A closed stream whose last audio is still playing: the reaper waits for
// the server to have played it, then tears the connection down. Reapers are
// the one thing that outlives an instance, and only until the library is
// unloaded, which waits for them.
struct TReaper {
    pa_threaded_mainloop *Loop;
    pa_context *Context;
    pa_stream *Stream;
    pa_operation *Drain = nullptr;
    std::atomic<bool> Done{false};

    static void Drained(pa_stream *, int, void *userdata) { static_cast<TReaper *>(userdata)->Done = true; }

    void Run()
    {
        const auto end = std::chrono::steady_clock::now() + kTailLimit;
        while (Drain != nullptr && !Done.load() && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        pa_threaded_mainloop_lock(Loop);
        if (Drain != nullptr) {
            pa_operation_cancel(Drain);
            pa_operation_unref(Drain);
        }
        pa_stream_disconnect(Stream);
        pa_context_disconnect(Context);
        pa_threaded_mainloop_unlock(Loop);
        pa_threaded_mainloop_stop(Loop);
        pa_stream_unref(Stream);
        pa_context_unref(Context);
        pa_threaded_mainloop_free(Loop);
    }
};

struct TReaperThread {
    std::thread Thread;
    std::shared_ptr<std::atomic<bool>> Finished;
};

std::mutex ReapersLock;
// Made by the first close and freed by JoinReapers: a static's destructor
// might run before JoinReapers at exit, and a joinable thread must not be
// destroyed.
std::vector<TReaperThread> *ReaperList = nullptr;

bool StartReaper(TReaper *reaper)
{
    try {
        std::lock_guard guard(ReapersLock);
        if (ReaperList == nullptr)
            ReaperList = new std::vector<TReaperThread>;
        auto &reapers = *ReaperList;
        // Those done long ago give their threads back.
        std::erase_if(reapers, [](TReaperThread &r) {
            if (!r.Finished->load())
                return false;
            r.Thread.join();
            return true;
        });
        auto finished = std::make_shared<std::atomic<bool>>(false);
        reapers.push_back({std::thread([reaper, finished] {
                               reaper->Run();
                               delete reaper;
                               *finished = true;
                           }),
                           finished});
        return true;
    } catch (...) {
        return false;
    }
}

// Before this library's code is unmapped, every reaper has finished.
__attribute__((destructor)) void JoinReapers()
{
    std::lock_guard guard(ReapersLock);
    if (ReaperList == nullptr)
        return;
    for (TReaperThread &r : *ReaperList)
        r.Thread.join();
    delete ReaperList;
    ReaperList = nullptr;
}

class TPulseBackend final : public TBackend {
public:
    using TBackend::TBackend;

    ~TPulseBackend() override { Teardown(); }

    int Open(const TStreamParams &params) override
    {
        Params = params;
        return 0;
    }

    int Start(TLock &lock) override
    {
        lock.unlock();
        int error = 0;
        if (Stream == nullptr || Lost.load())
            error = Connect();
        if (error == 0) {
            pa_threaded_mainloop_lock(Loop);
            CancelDrain();
            Idle = false;
            Drained = false;
            if (Corked) {
                // What was written before the cork has been heard; a server
                // that played on into silence meanwhile has moved its read
                // index past our write index, and would drop the start of
                // the fade-in: flushing puts them together again.
                Unref(pa_stream_flush(Stream, nullptr, nullptr));
                Unref(pa_stream_cork(Stream, 0, nullptr, nullptr));
                Corked = false;
            }
            WriteLeadIn();
            TimingValid = false;
            WriteAvailable();
            pa_threaded_mainloop_unlock(Loop);
        }
        lock.lock();
        if (error == 0)
            IsRunning = true;
        return error;
    }

    void Pause(TLock &lock) override
    {
        // The fade is written; it is corked once it has been heard.
        lock.unlock();
        pa_threaded_mainloop_lock(Loop);
        DrainThenCork();
        pa_threaded_mainloop_unlock(Loop);
        lock.lock();
        IsRunning = false;
    }

    int WaitRoom(TLock &lock, const std::function<bool()> &wake) override
    {
        const TMixer &mixer = Shared.Mixer;
        if (Owed && !mixer.Ring.Empty()) {
            TopUp(lock);
            return Lost.load() ? kErrDeviceLost : 0;
        }
        if (Shared.EndOfStream && mixer.Ring.Empty() && IsRunning && !DrainAsked) {
            DrainAsked = true;
            lock.unlock();
            pa_threaded_mainloop_lock(Loop);
            Drain(false);
            pa_threaded_mainloop_unlock(Loop);
            lock.lock();
        }
        Shared.Wake.wait_for(lock, std::chrono::milliseconds(250), [&] {
            return wake() || Lost.load() || (mixer.Paused && mixer.Held && IsRunning) ||
                   (!mixer.Paused && !IsRunning) || (Owed && !mixer.Ring.Empty()) ||
                   (!Shared.EndOfStream && mixer.Ring.Space() >= Shared.ReadFrames) || PlayedOut(lock) ||
                   (Shared.EndOfStream && mixer.Ring.Empty() && IsRunning && !DrainAsked);
        });
        if (Lost.load()) {
            Shared.Mixer.DiscardNow();
            return kErrDeviceLost;
        }
        return 0;
    }

    int DrainFade(TLock &lock) override
    {
        // The run goes on elsewhere (a seek): the end is no longer near.
        DrainAsked = false;
        Drained = false;
        const auto end = TClock::now() + kTailLimit;
        while (!Shared.Mixer.TailDone && !Shared.Mixer.Ring.Empty() && !Lost.load() && IsRunning &&
               TClock::now() < end) {
            TopUp(lock);
            if (Shared.Mixer.TailDone)
                break;
            Shared.Wake.wait_for(lock, std::chrono::milliseconds(10), [&] { return Shared.Mixer.TailDone || Lost.load(); });
        }
        if (!Shared.Mixer.TailDone)
            Shared.Mixer.DiscardNow();
        return Lost.load() ? kErrDeviceLost : 0;
    }

    void WaitTail(TLock &lock) override
    {
        // A stop's fade is written by the request callback within a request;
        // what comes next goes after it in the server's buffer, so it need
        // not have been heard yet.
        if (!Shared.Wake.wait_for(lock, kTailLimit, [&] { return Shared.Mixer.TailDone || Lost.load() || Stream == nullptr; }) ||
            !Shared.Mixer.TailDone) {
            Shared.Mixer.DiscardNow();
            Shared.Wake.notify_all();
        }
    }

    bool StopRun(TLock &, int &error) override
    {
        error = 0;
        if (IsRunning && !Lost.load())
            return true; // the request callback writes the fade
        Shared.Mixer.DiscardNow();
        return false;
    }

    bool PlayedOut(TLock &) override { return Drained && !CorkAfterDrain; }

    int EndRun(TLock &lock, bool) override
    {
        DrainAsked = false;
        if (Stream == nullptr)
            return 0;
        lock.unlock();
        pa_threaded_mainloop_lock(Loop);
        Idle = true;
        // Whatever is left to sound (a stop's fade) is written by the
        // request callback; once it is heard the stream is corked.
        {
            std::lock_guard guard(Shared.Lock);
            if (Shared.Mixer.TailDone && !Corked && DrainOp == nullptr)
                DrainThenCork();
        }
        pa_threaded_mainloop_unlock(Loop);
        lock.lock();
        IsRunning = false;
        return 0;
    }

    int64_t Latency(TLock &) override
    {
        if (!TimingValid || Corked)
            return 0;
        std::lock_guard guard(TimingLock);
        // The server's latency at the last write, less the time since, for
        // the frames handed to it play on meanwhile.
        const auto since = std::chrono::duration_cast<std::chrono::microseconds>(TClock::now() - TimingAt).count();
        const int64_t us = std::max<int64_t>(0, LatencyUs - since);
        return us * Params.Rate / 1000000;
    }

    bool Close() override
    {
        if (Loop == nullptr)
            return true;
        {
            // The request callback writes a stop's fade within a request.
            TLock lock(Shared.Lock);
            Shared.Wake.wait_for(lock, kTailLimit, [&] { return Shared.Mixer.TailDone || Lost.load(); });
        }
        // From here on nothing reads the mixer: what is left is for the
        // server to play, and for a reaper to wait for and tear down, so
        // that closing five slots does not wait for five servers in turn.
        pa_threaded_mainloop_lock(Loop);
        CancelDrain();
        pa_stream_set_write_callback(Stream, nullptr, nullptr);
        pa_stream_set_state_callback(Stream, nullptr, nullptr);
        pa_context_set_state_callback(Context, nullptr, nullptr);
        auto *reaper = new (std::nothrow) TReaper{Loop, Context, Stream};
        if (reaper != nullptr && !Corked && !Lost.load())
            reaper->Drain = pa_stream_drain(Stream, TReaper::Drained, reaper);
        pa_threaded_mainloop_unlock(Loop);
        if (reaper == nullptr || !StartReaper(reaper)) {
            delete reaper;
            Teardown();
            return true;
        }
        Loop = nullptr;
        Context = nullptr;
        Stream = nullptr;
        LoopRunning = false;
        Teardown();
        return true;
    }

private:
    int Connect()
    {
        Teardown();
        Lost = false;
        Loop = pa_threaded_mainloop_new();
        if (Loop == nullptr)
            return kErrNoDevice;
        pa_proplist *props = pa_proplist_new();
        if (props == nullptr)
            return kErrNoDevice;
        pa_proplist_sets(props, PA_PROP_APPLICATION_NAME, "Quintune");
        pa_proplist_sets(props, PA_PROP_APPLICATION_ID, "quintune");
        pa_proplist_sets(props, PA_PROP_APPLICATION_ICON_NAME, "quintune");
        Context = pa_context_new_with_proplist(pa_threaded_mainloop_get_api(Loop), "Quintune", props);
        pa_proplist_free(props);
        if (Context == nullptr)
            return kErrNoDevice;
        pa_context_set_state_callback(Context, ContextState, this);
        if (pa_context_connect(Context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
            return kErrNoDevice;
        if (pa_threaded_mainloop_start(Loop) < 0)
            return kErrNoDevice;
        LoopRunning = true;

        const auto end = TClock::now() + kConnectLimit;
        pa_threaded_mainloop_lock(Loop);
        const bool ready = WaitLocked(end, [&] { return pa_context_get_state(Context) == PA_CONTEXT_READY; }) &&
                           MakeStream() &&
                           WaitLocked(end, [&] { return pa_stream_get_state(Stream) == PA_STREAM_READY; });
        pa_threaded_mainloop_unlock(Loop);
        if (!ready) {
            Teardown();
            return kErrNoDevice;
        }
        return 0;
    }

    bool MakeStream()
    {
        const pa_sample_spec spec{PA_SAMPLE_S16NE, Params.Rate, 2};
        pa_proplist *props = pa_proplist_new();
        if (props == nullptr)
            return false;
        pa_proplist_sets(props, PA_PROP_MEDIA_ROLE, "music");
        pa_proplist_sets(props, PA_PROP_MEDIA_NAME, Params.Name.c_str());
        Stream = pa_stream_new_with_proplist(Context, Params.Name.c_str(), &spec, nullptr, props);
        pa_proplist_free(props);
        if (Stream == nullptr)
            return false;
        pa_stream_set_state_callback(Stream, StreamState, this);
        pa_stream_set_write_callback(Stream, StreamRequest, this);
        pa_buffer_attr attr;
        attr.maxlength = static_cast<uint32_t>(-1);
        attr.tlength = static_cast<uint32_t>(pa_usec_to_bytes(kBufferMs * 1000, &spec));
        attr.minreq = static_cast<uint32_t>(pa_usec_to_bytes(kRequestMs * 1000, &spec));
        // Playback starts with one request's worth: the server's default
        // (the whole buffer) is more than the first request fills.
        attr.prebuf = attr.minreq;
        attr.fragsize = static_cast<uint32_t>(-1);
        const auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY | PA_STREAM_AUTO_TIMING_UPDATE |
                                                          PA_STREAM_INTERPOLATE_TIMING);
        Corked = false;
        Primed = false;
        return pa_stream_connect_playback(Stream, nullptr, &attr, flags, nullptr, nullptr) == 0;
    }

    // Waits on the main loop's signal, its lock held, until cond holds, the
    // server is gone, or end.
    template <typename F>
    bool WaitLocked(TClock::time_point end, F cond)
    {
        while (!cond()) {
            if (Lost.load() || TClock::now() >= end)
                return false;
            // The threaded loop has no timed wait: a short poll bounds it.
            pa_threaded_mainloop_unlock(Loop);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            pa_threaded_mainloop_lock(Loop);
        }
        return true;
    }

    void Teardown()
    {
        if (Loop != nullptr && LoopRunning) {
            pa_threaded_mainloop_lock(Loop);
            CancelDrain();
            if (Stream != nullptr) {
                pa_stream_set_state_callback(Stream, nullptr, nullptr);
                pa_stream_set_write_callback(Stream, nullptr, nullptr);
                pa_stream_disconnect(Stream);
            }
            if (Context != nullptr) {
                pa_context_set_state_callback(Context, nullptr, nullptr);
                pa_context_disconnect(Context);
            }
            pa_threaded_mainloop_unlock(Loop);
            pa_threaded_mainloop_stop(Loop);
            LoopRunning = false;
        }
        if (Stream != nullptr)
            pa_stream_unref(Stream);
        if (Context != nullptr)
            pa_context_unref(Context);
        if (Loop != nullptr)
            pa_threaded_mainloop_free(Loop);
        Stream = nullptr;
        Context = nullptr;
        Loop = nullptr;
        Corked = true;
        Owed = false;
        Drained = false;
        TimingValid = false;
    }

    // Main loop's lock held. A stream that starts or resumes begins with a
    // little silence: a server that lets it join at once (PulseAudio
    // rewinds its sink for it) may drop its first frames, and those must
    // not be the first of a fade-in, or of a run from frame 0 at full level.
    void WriteLeadIn()
    {
        static const int16_t zeros[kLeadInFrames * 2] = {};
        Primed = true;
        if (pa_stream_write(Stream, zeros, sizeof zeros, nullptr, 0, PA_SEEK_RELATIVE) == 0)
            Drained = false;
    }

    // Main loop's lock held. Writes what the server asks for, as far as
    // the ring holds it.
    void WriteAvailable()
    {
        if (Stream == nullptr || !Primed || pa_stream_get_state(Stream) != PA_STREAM_READY)
            return;
        size_t bytes = pa_stream_writable_size(Stream);
        if (bytes == static_cast<size_t>(-1) || bytes < 4) {
            Owed = false;
            return;
        }
        void *data = nullptr;
        if (pa_stream_begin_write(Stream, &data, &bytes) < 0 || data == nullptr) {
            Owed = false;
            return;
        }
        bool changed = false;
        size_t n = 0;
        {
            std::lock_guard guard(Shared.Lock);
            n = Shared.Mixer.Consume(static_cast<int16_t *>(data), bytes / 4, changed);
            // Asked for more than the ring held: the worker tops up once it
            // has read more. A held or ended run owes nothing.
            Owed = n < bytes / 4 && !Shared.Mixer.Held && !(Shared.EndOfStream && Shared.Mixer.Ring.Empty()) &&
                   !Idle;
            if (changed && Idle && Shared.Mixer.TailDone)
                DrainThenCork();
            // The worker only when it has something to do: most requests
            // are filled here and leave it asleep.
            const TRing &ring = Shared.Mixer.Ring;
            if (changed || Owed || (Shared.EndOfStream ? ring.Empty() : ring.Space() >= Shared.ReadFrames))
                Shared.Wake.notify_all();
        }
        if (n == 0) {
            pa_stream_cancel_write(Stream);
            return;
        }
        if (pa_stream_write(Stream, data, n * 4, nullptr, 0, PA_SEEK_RELATIVE) < 0)
            return;
        Drained = false;
        UpdateTiming();
    }

    void UpdateTiming()
    {
        pa_usec_t us = 0;
        int negative = 0;
        if (pa_stream_get_latency(Stream, &us, &negative) == 0) {
            std::lock_guard guard(TimingLock);
            LatencyUs = negative ? 0 : static_cast<int64_t>(us);
            TimingAt = TClock::now();
            TimingValid = true;
        }
    }

    // The worker, Shared.Lock held on entry and exit.
    void TopUp(TLock &lock)
    {
        lock.unlock();
        pa_threaded_mainloop_lock(Loop);
        WriteAvailable();
        pa_threaded_mainloop_unlock(Loop);
        lock.lock();
    }

    // Main loop's lock held.
    void CancelDrain()
    {
        if (DrainOp != nullptr) {
            pa_operation_cancel(DrainOp);
            pa_operation_unref(DrainOp);
            DrainOp = nullptr;
        }
    }
    void Drain(bool thenCork)
    {
        CancelDrain();
        CorkAfterDrain = thenCork;
        DrainOp = pa_stream_drain(Stream, DrainDone, this);
    }
    void DrainThenCork()
    {
        if (Stream == nullptr || Corked)
            return;
        Drain(true);
    }

    static void DrainDone(pa_stream *s, int, void *userdata)
    {
        TPulseBackend *self = static_cast<TPulseBackend *>(userdata);
        if (self->DrainOp != nullptr) {
            pa_operation_unref(self->DrainOp);
            self->DrainOp = nullptr;
        }
        if (self->CorkAfterDrain) {
            Unref(pa_stream_cork(s, 1, nullptr, nullptr));
            self->Corked = true;
        }
        std::lock_guard guard(self->Shared.Lock);
        self->Drained = true;
        self->Shared.Wake.notify_all();
    }

    static void StreamRequest(pa_stream *, size_t, void *userdata)
    {
        static_cast<TPulseBackend *>(userdata)->WriteAvailable();
    }

    static void ContextState(pa_context *c, void *userdata)
    {
        TPulseBackend *self = static_cast<TPulseBackend *>(userdata);
        const pa_context_state_t state = pa_context_get_state(c);
        if (state == PA_CONTEXT_FAILED || state == PA_CONTEXT_TERMINATED)
            self->MarkLost();
    }

    static void StreamState(pa_stream *s, void *userdata)
    {
        TPulseBackend *self = static_cast<TPulseBackend *>(userdata);
        const pa_stream_state_t state = pa_stream_get_state(s);
        if (state == PA_STREAM_FAILED || state == PA_STREAM_TERMINATED)
            self->MarkLost();
    }

    void MarkLost()
    {
        Lost = true;
        std::lock_guard guard(Shared.Lock);
        Shared.Wake.notify_all();
    }

    TStreamParams Params;
    pa_threaded_mainloop *Loop = nullptr;
    pa_context *Context = nullptr;
    pa_stream *Stream = nullptr;
    bool LoopRunning = false;
    std::atomic<bool> Lost{false};

    // Behind the main loop's lock; read under Shared.Lock too, as flags
    // written under both.
    std::atomic<bool> Corked{true};
    std::atomic<bool> Owed{false};
    std::atomic<bool> Drained{false};
    bool Idle = true;
    bool Primed = false; // the lead-in is written
    std::atomic<bool> CorkAfterDrain{false};
    pa_operation *DrainOp = nullptr;

    // The worker's.
    bool DrainAsked = false;

    std::mutex TimingLock;
    std::atomic<bool> TimingValid{false};
    int64_t LatencyUs = 0;
    TClock::time_point TimingAt;
};

} // namespace

std::unique_ptr<TBackend> MakePulseBackend(TShared &shared)
{
    return std::unique_ptr<TBackend>(new (std::nothrow) TPulseBackend(shared));
}

} // namespace speaker
