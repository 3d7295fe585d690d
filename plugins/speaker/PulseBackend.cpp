// The native device: one libpulse stream per output instance, on its own
// threaded main loop. Serves PulseAudio, and PipeWire through
// pipewire-pulse.
//
// Where SDL2 falls short: the stream carries the application's and the
// file's names; an idle stream is corked; the server's death is seen at
// once; the server's timing makes the position honest; and the server holds
// a large buffer, so that neither side wakes often and a late wake-up of
// either is not heard, while a change is still heard within 40 ms: every
// frame goes to a known index of the server's stream, the mixer keeps what
// was written and not yet heard, and a pause, resume, stop, seek or gain
// change writes over it from a little past the frame being heard.
//
// Writing over: PulseAudio rewinds its sink for data written before what
// it has mixed, so the change begins a margin past the frame being heard;
// pipewire-pulse never rewinds, so there it begins a margin past what the
// server has taken. A fade-out written over held audio is followed by
// silence up to the end of what was there; silence after the last frame of
// audio may itself be written over, as early as is safe.
//
// Nothing is asked of the server before the first Start, on the worker: an
// OpenStream never waits for a server that does not answer. Nor does a
// stop: every wait of the worker for the server ends on one, and what it
// does once stopped (writing a fade, corking) only asks, never waits.
//
// Locks: the main loop's lock is taken before Shared.Lock, never after it.
// The main loop's thread writes in its request callback; the worker tops up
// what the callback could not fill and does everything else.

#include "Backend.h"
#include "PulseLibrary.h"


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
// The whole latency the server is asked for, and its requests. The server
// sets its sink's latency to half the buffer less two requests: the sink
// wakes that often, and the player once a request. PulseAudio rewinds its
// sink, so its sink may run long (100 ms). pipewire-pulse does not, and a
// change there waits for what the graph has taken: 25 ms asks for the
// graph's period of 1024 frames at 44.1 and 48 kHz, that of other players
// with large buffers; 20 ms would ask for 512, and the server would do
// every cycle's work twice as often.
constexpr uint32_t kRewindBufferMs = 400;
constexpr uint32_t kBufferMs = 250;
constexpr uint32_t kRequestMs = 100;
// Frames kept for writing over: more than the server ever holds.
constexpr uint32_t kKeepMs = 500;
// Past the frame being heard (or taken) where a change begins: the time
// for the write to reach the server, and for the timing's error. The
// server's latency that pipewire-pulse reports already reaches past what
// the graph has taken, so a smaller margin is enough there, and a change
// is heard within 40 ms with its period of 1024 frames.
constexpr uint32_t kMarginMs = 30;
constexpr uint32_t kTakenMarginMs = 15;
constexpr size_t kLeadInFrames = 960; // 20 ms at 48 kHz
// After the last audio should have been heard, before a closed stream is cut:
// the estimate runs from the last timing report, and a server late under
// load has not played the fade by then.
constexpr auto kTailMargin = std::chrono::milliseconds(30);
// How long the worker waits for the server's answer to a timing query.
constexpr auto kTimingLimit = std::chrono::milliseconds(500);

void Unref(const TPulseApi *Pa, pa_operation *op)
{
    if (op != nullptr)
        Pa->OperationUnref(op);
}

// A closed stream whose last audio is still playing: the reaper waits for
// the server to have played it, then tears the connection down. Reapers are
// the one thing that outlives an instance, and only until the library is
// unloaded, which waits for them.
struct TReaper {
    const TPulseApi *Pa;
    pa_threaded_mainloop *Loop;
    pa_context *Context;
    pa_stream *Stream;
    pa_operation *Drain = nullptr;
    std::atomic<bool> Done{false};
    // When the last audio has been heard, where that is known: what the
    // server holds beyond it is silence, and a drain would wait for all of
    // it (up to the whole buffer) before the program could end.
    std::chrono::steady_clock::time_point Heard = std::chrono::steady_clock::time_point::max();

    static void Drained(pa_stream *, int, void *userdata) { static_cast<TReaper *>(userdata)->Done = true; }

    void Run()
    {
        const auto end = std::min(std::chrono::steady_clock::now() + kTailLimit, Heard);
        while (Drain != nullptr && !Done.load() && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        Pa->ThreadedMainloopLock(Loop);
        if (Drain != nullptr) {
            Pa->OperationCancel(Drain);
            Pa->OperationUnref(Drain);
        }
        Pa->StreamDisconnect(Stream);
        Pa->ContextDisconnect(Context);
        Pa->ThreadedMainloopUnlock(Loop);
        Pa->ThreadedMainloopStop(Loop);
        Pa->StreamUnref(Stream);
        Pa->ContextUnref(Context);
        Pa->ThreadedMainloopFree(Loop);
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
        TMixer &mixer = Shared.Mixer;
        mixer.KeepLimit = static_cast<size_t>(uint64_t(Params.Rate) * kKeepMs / 1000);
        try {
            mixer.Ring.Reset(mixer.Ring.Ahead(), mixer.KeepLimit);
            Scratch.reserve(2 * (mixer.KeepLimit + mixer.Ring.Ahead()));
        } catch (const std::bad_alloc &) {
            return kErrMemory;
        }
        return 0;
    }

    int Start(TLock &lock) override
    {
        lock.unlock();
        int error = 0;
        if (Stream == nullptr || Lost.load())
            error = Connect();
        bool started = false;
        if (error == 0) {
            Pa->ThreadedMainloopLock(Loop);
            CancelDrain();
            Idle = false;
            Drained = false;
            if (Corked) {
                // What was written before the cork has been heard; a server
                // that played on into silence meanwhile has moved its read
                // index past our write index, and would drop the start of
                // the fade-in: flushing puts them together again, and the
                // server says where that is.
                Unref(Pa, Pa->StreamFlush(Stream, nullptr, nullptr));
                if (!LearnWriteIndex())
                    error = Lost.load() ? kErrDeviceLost : kErrNoDevice;
            }
            if (error == 0) {
                if (Corked || !Primed)
                    WriteLeadIn(Rewinds ? kLeadInFrames : 0);
                RunFrom = WriteIndex;
                if (Corked) {
                    Unref(Pa, Pa->StreamCork(Stream, 0, nullptr, nullptr));
                    Corked = false;
                }
                WriteAvailable();
                started = true;
            }
            Pa->ThreadedMainloopUnlock(Loop);
        }
        lock.lock();
        // A stop ended a wait for a server that did not answer: no error,
        // and nothing runs. A stream half made is gone; a corked one stays
        // corked, to be flushed and timed again by the next run.
        if (!started && Shared.StopLatch)
            return 0;
        if (started)
            IsRunning = true;
        return error;
    }

    void Pause(TLock &lock) override
    {
        // A request that came before the worker saw the pause has written
        // the fade where it writes, a buffer ahead of what is heard: bring
        // it forward first. The fade is then corked once it has been heard.
        if (Shared.Mixer.Changed)
            Rewrite(lock);
        lock.unlock();
        Pa->ThreadedMainloopLock(Loop);
        DrainThenCork();
        Pa->ThreadedMainloopUnlock(Loop);
        lock.lock();
        IsRunning = false;
    }

    int WaitRoom(TLock &lock, const std::function<bool()> &wake) override
    {
        const TMixer &mixer = Shared.Mixer;
        if (mixer.Changed) {
            if (IsRunning)
                Rewrite(lock);
            Shared.Mixer.Changed = false;
            return Lost.load() ? kErrDeviceLost : 0;
        }
        if (Owed && !mixer.Ring.Empty()) {
            TopUp(lock);
            return Lost.load() ? kErrDeviceLost : 0;
        }
        if (Shared.EndOfStream && mixer.Ring.Empty() && IsRunning && !DrainAsked) {
            DrainAsked = true;
            lock.unlock();
            Pa->ThreadedMainloopLock(Loop);
            Drain(false);
            Pa->ThreadedMainloopUnlock(Loop);
            lock.lock();
        }
        Shared.Wake.wait_for(lock, std::chrono::milliseconds(250), [&] {
            return wake() || Lost.load() || mixer.Changed || (mixer.Paused && mixer.Held && IsRunning) ||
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
        if (IsRunning && !Lost.load())
            Rewrite(lock);
        // A stop ends the wait: the stop's own fade takes over from here.
        const auto end = TClock::now() + kTailLimit;
        while (!Shared.Mixer.TailDone && !Shared.Mixer.Ring.Empty() && !Lost.load() && IsRunning &&
               !Shared.StopLatch && TClock::now() < end) {
            TopUp(lock);
            if (Shared.Mixer.TailDone)
                break;
            Shared.Wake.wait_for(lock, std::chrono::milliseconds(10),
                                 [&] { return Shared.Mixer.TailDone || Lost.load() || Shared.StopLatch; });
        }
        if (!Shared.Mixer.TailDone && !Shared.StopLatch)
            Shared.Mixer.DiscardNow();
        // What the server holds past the fade is silence, to be written
        // over by the new place once it is read, without waiting for the
        // server's next request (up to a request's time away).
        Owed = IsRunning && !Lost.load();
        return Lost.load() ? kErrDeviceLost : 0;
    }

    void WaitTail(TLock &lock) override
    {
        // A stop's fade is written by the request callback within a request;
        // what comes next goes after it in the server's buffer, so it need
        // not have been heard yet. A stop meanwhile drops it: the server
        // may not be asking.
        if (!Shared.Wake.wait_for(lock, kTailLimit, [&] {
                return Shared.Mixer.TailDone || Lost.load() || Stream == nullptr || Shared.StopLatch;
            }) || !Shared.Mixer.TailDone) {
            Shared.Mixer.DiscardNow();
            Shared.Wake.notify_all();
        }
    }

    bool StopRun(TLock &lock, int &error) override
    {
        error = 0;
        if (IsRunning && !Lost.load()) {
            // Written now over what the server holds; what is left of it,
            // if anything, the request callback writes.
            Rewrite(lock);
            return true;
        }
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
        Pa->ThreadedMainloopLock(Loop);
        Idle = true;
        // Whatever is left to sound (a stop's fade) is written by the
        // request callback; once it is heard the stream is corked. A drain
        // asked for at the end of the stream does not cork: it is asked
        // for again, to cork.
        {
            std::lock_guard guard(Shared.Lock);
            if (Shared.Mixer.TailDone && !Corked && (DrainOp == nullptr || !CorkAfterDrain))
                DrainThenCork();
        }
        Pa->ThreadedMainloopUnlock(Loop);
        lock.lock();
        IsRunning = false;
        return 0;
    }

    int64_t Latency(TLock &lock) override
    {
        // The audio written past the frame being heard, from the server's
        // timing as it is now; the silence after a fade-out is not audio.
        // The main loop's lock goes before Shared.Lock.
        lock.unlock();
        int64_t ahead = 0;
        {
            std::lock_guard guard(LoopGuard);
            if (Loop != nullptr) {
                Pa->ThreadedMainloopLock(Loop);
                int64_t heard = 0, safe = 0;
                const bool known = Stream != nullptr && Primed && !Corked &&
                                   Pa->StreamGetState(Stream) == PA_STREAM_READY && Where(heard, safe);
                lock.lock();
                if (known)
                    ahead = std::max<int64_t>(0, AudioEnd - heard);
                Pa->ThreadedMainloopUnlock(Loop);
            }
        }
        if (!lock.owns_lock())
            lock.lock();
        return ahead;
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
        Pa->ThreadedMainloopLock(Loop);
        CancelDrain();
        Pa->StreamSetWriteCallback(Stream, nullptr, nullptr);
        Pa->StreamSetUnderflowCallback(Stream, nullptr, nullptr);
        Pa->StreamSetStateCallback(Stream, nullptr, nullptr);
        Pa->ContextSetStateCallback(Context, nullptr, nullptr);
        auto *reaper = new (std::nothrow) TReaper{Pa, Loop, Context, Stream};
        if (reaper != nullptr && !Corked && !Lost.load()) {
            reaper->Drain = Pa->StreamDrain(Stream, TReaper::Drained, reaper);
            int64_t heard = 0, safe = 0;
            if (Where(heard, safe)) {
                const int64_t left = std::max<int64_t>(0, AudioEnd - heard);
                reaper->Heard = std::chrono::steady_clock::now() + kTailMargin
                                + std::chrono::microseconds(left * 1000000 / Params.Rate);
            }
        }
        Pa->ThreadedMainloopUnlock(Loop);
        if (reaper == nullptr || !StartReaper(reaper)) {
            delete reaper;
            Teardown();
            return true;
        }
        {
            std::lock_guard guard(LoopGuard);
            Loop = nullptr;
            Context = nullptr;
            Stream = nullptr;
            LoopRunning = false;
        }
        Teardown();
        return true;
    }

private:
    int Connect()
    {
        Teardown();
        Lost = false;
        // The library is loaded at the first connect of the process; a
        // loop, and so a call into it, exists only from here on.
        if (Pa == nullptr && (Pa = LoadPulse()) == nullptr)
            return kErrNoDevice;
        {
            std::lock_guard guard(LoopGuard);
            Loop = Pa->ThreadedMainloopNew();
        }
        if (Loop == nullptr)
            return kErrNoDevice;
        // A half-made connection goes at once: Close expects a stream
        // wherever a loop is left.
        const auto fail = [this] {
            Teardown();
            return kErrNoDevice;
        };
        pa_proplist *props = Pa->ProplistNew();
        if (props == nullptr)
            return fail();
        Pa->ProplistSets(props, PA_PROP_APPLICATION_NAME, "Quintune");
        Pa->ProplistSets(props, PA_PROP_APPLICATION_ID, "quintune");
        Pa->ProplistSets(props, PA_PROP_APPLICATION_ICON_NAME, "org.quintune.Quintune");
        Context = Pa->ContextNewWithProplist(Pa->ThreadedMainloopGetApi(Loop), "Quintune", props);
        Pa->ProplistFree(props);
        if (Context == nullptr)
            return fail();
        Pa->ContextSetStateCallback(Context, ContextState, this);
        if (Pa->ContextConnect(Context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
            return fail();
        if (Pa->ThreadedMainloopStart(Loop) < 0)
            return fail();
        LoopRunning = true;

        const auto end = TClock::now() + kConnectLimit;
        Pa->ThreadedMainloopLock(Loop);
        const bool ready = WaitLocked(end, [&] { return Pa->ContextGetState(Context) == PA_CONTEXT_READY; }) &&
                           AskServer(end) && MakeStream() &&
                           WaitLocked(end, [&] { return Pa->StreamGetState(Stream) == PA_STREAM_READY; });
        Pa->ThreadedMainloopUnlock(Loop);
        if (!ready) {
            Teardown();
            return kErrNoDevice;
        }
        return 0;
    }

    // Main loop's lock held: which server this is. pipewire-pulse names
    // itself so, and cannot take back what it has taken.
    bool AskServer(TClock::time_point end)
    {
        GotInfo = false;
        pa_operation *op = Pa->ContextGetServerInfo(Context, ServerInfo, this);
        if (op == nullptr)
            return false;
        const bool got = WaitLocked(end, [&] { return GotInfo; });
        if (!got)
            Pa->OperationCancel(op);
        Pa->OperationUnref(op);
        return got;
    }

    static void ServerInfo(pa_context *, const pa_server_info *info, void *userdata)
    {
        TPulseBackend *self = static_cast<TPulseBackend *>(userdata);
        self->Rewinds = info == nullptr || info->server_name == nullptr ||
                        std::strstr(info->server_name, "PipeWire") == nullptr;
        self->GotInfo = true;
    }

    bool MakeStream()
    {
        const pa_sample_spec spec{PA_SAMPLE_S16NE, Params.Rate, 2};
        pa_proplist *props = Pa->ProplistNew();
        if (props == nullptr)
            return false;
        Pa->ProplistSets(props, PA_PROP_MEDIA_ROLE, "music");
        Pa->ProplistSets(props, PA_PROP_MEDIA_NAME, Params.Name.c_str());
        Stream = Pa->StreamNewWithProplist(Context, Params.Name.c_str(), &spec, nullptr, props);
        Pa->ProplistFree(props);
        if (Stream == nullptr)
            return false;
        Pa->StreamSetStateCallback(Stream, StreamState, this);
        Pa->StreamSetWriteCallback(Stream, StreamRequest, this);
        Pa->StreamSetUnderflowCallback(Stream, StreamUnderflow, this);
        pa_buffer_attr attr;
        attr.maxlength = static_cast<uint32_t>(-1);
        attr.tlength = static_cast<uint32_t>(Pa->UsecToBytes((Rewinds ? kRewindBufferMs : kBufferMs) * 1000, &spec));
        attr.minreq = static_cast<uint32_t>(Pa->UsecToBytes(kRequestMs * 1000, &spec));
        // Playback starts with one request's worth: the server's default
        // (the whole buffer) is more than the first request fills.
        attr.prebuf = attr.minreq;
        attr.fragsize = static_cast<uint32_t>(-1);
        const auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY | PA_STREAM_AUTO_TIMING_UPDATE |
                                                          PA_STREAM_INTERPOLATE_TIMING);
        Corked = false;
        Primed = false;
        WriteIndex = AudioEnd = 0;
        return Pa->StreamConnectPlayback(Stream, nullptr, &attr, flags, nullptr, nullptr) == 0;
    }

    // Waits on the main loop's signal, its lock held, until cond holds, the
    // server is gone, a stop came, or end.
    template <typename F>
    bool WaitLocked(TClock::time_point end, F cond)
    {
        while (!cond()) {
            if (Lost.load() || Shared.StopLatch || TClock::now() >= end)
                return false;
            // The threaded loop has no timed wait: a short poll bounds it.
            Pa->ThreadedMainloopUnlock(Loop);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            Pa->ThreadedMainloopLock(Loop);
        }
        return true;
    }

    void Teardown()
    {
        std::lock_guard guard(LoopGuard);
        if (Loop != nullptr && LoopRunning) {
            Pa->ThreadedMainloopLock(Loop);
            CancelDrain();
            if (Stream != nullptr) {
                Pa->StreamSetStateCallback(Stream, nullptr, nullptr);
                Pa->StreamSetWriteCallback(Stream, nullptr, nullptr);
                Pa->StreamSetUnderflowCallback(Stream, nullptr, nullptr);
                Pa->StreamDisconnect(Stream);
            }
            if (Context != nullptr) {
                Pa->ContextSetStateCallback(Context, nullptr, nullptr);
                Pa->ContextDisconnect(Context);
            }
            Pa->ThreadedMainloopUnlock(Loop);
            Pa->ThreadedMainloopStop(Loop);
            LoopRunning = false;
        }
        if (Stream != nullptr)
            Pa->StreamUnref(Stream);
        if (Context != nullptr)
            Pa->ContextUnref(Context);
        if (Loop != nullptr)
            Pa->ThreadedMainloopFree(Loop);
        Stream = nullptr;
        Context = nullptr;
        Loop = nullptr;
        Corked = true;
        Owed = false;
        Drained = false;
    }

    // Main loop's lock held. A stream that starts or resumes begins with a
    // little silence: a server that lets it join at once (PulseAudio
    // rewinds its sink for it) may drop its first frames, and those must
    // not be the first of a fade-in, or of a run from frame 0 at full level.
    // One that does not rewind needs none.
    void WriteLeadIn(size_t frames)
    {
        static const int16_t zeros[kLeadInFrames * 2] = {};
        Primed = true;
        if (frames == 0)
            return;
        if (Pa->StreamWrite(Stream, zeros, frames * 4, nullptr, WriteIndex * 4, PA_SEEK_ABSOLUTE) == 0) {
            Drained = false;
            WriteIndex += static_cast<int64_t>(frames);
            // Meant to be played: not to be written over.
            AudioEnd = WriteIndex;
        }
    }

    // Main loop's lock held: asks the server where the next write goes.
    bool LearnWriteIndex()
    {
        TimingDone = false;
        pa_operation *op = Pa->StreamUpdateTimingInfo(Stream, TimingUpdated, this);
        if (op == nullptr)
            return false;
        const bool got = WaitLocked(TClock::now() + kTimingLimit, [&] { return TimingDone; });
        if (!got)
            Pa->OperationCancel(op);
        Pa->OperationUnref(op);
        // Corked and flushed: the server writes where it reads next.
        const pa_timing_info *ti = got ? Pa->StreamGetTimingInfo(Stream) : nullptr;
        if (ti == nullptr || ti->read_index_corrupt)
            return false;
        WriteIndex = AudioEnd = std::max<int64_t>(0, ti->read_index) / 4;
        return true;
    }

    static void TimingUpdated(pa_stream *, int, void *userdata) { static_cast<TPulseBackend *>(userdata)->TimingDone = true; }

    // Main loop's lock held: the frame being heard, and the first that may
    // still be written over and be heard without a step.
    bool Where(int64_t &heard, int64_t &safe)
    {
        const pa_timing_info *ti = Pa->StreamGetTimingInfo(Stream);
        pa_usec_t t = 0;
        if (ti == nullptr || Pa->StreamGetTime(Stream, &t) < 0)
            return false;
        const auto frames = [&](uint64_t us) { return static_cast<int64_t>(us * Params.Rate / 1000000); };
        heard = frames(t);
        safe = heard + (Rewinds ? frames(kMarginMs * 1000) : frames(kTakenMarginMs * 1000) + frames(ti->sink_usec));
        return true;
    }

    // Main loop's lock and Shared.Lock held: writes frames of Scratch
    // and then silence at index at.
    bool Put(int64_t at, size_t frames, size_t silence)
    {
        if (silence > 0)
            std::fill_n(Scratch.begin() + 2 * frames, 2 * silence, int16_t(0));
        if (Pa->StreamWrite(Stream, Scratch.data(), (frames + silence) * 4, nullptr, at * 4, PA_SEEK_ABSOLUTE) < 0)
            return false;
        AudioEnd = at + static_cast<int64_t>(frames);
        WriteIndex = AudioEnd + static_cast<int64_t>(silence);
        Drained = false;
        return true;
    }

    // The worker, Shared.Lock held on entry and exit: a change is heard
    // from a margin past the frame being heard, on what the server holds.
    void Rewrite(TLock &lock)
    {
        lock.unlock();
        Pa->ThreadedMainloopLock(Loop);
        if (Stream != nullptr && Primed && !Corked && Pa->StreamGetState(Stream) == PA_STREAM_READY) {
            std::lock_guard guard(Shared.Lock);
            WriteOver();
        }
        Pa->ThreadedMainloopUnlock(Loop);
        lock.lock();
    }

    // Main loop's lock and Shared.Lock held, Scratch sized for want frames
    // and for the silence to audioEnd: puts up to want frames of the ring at
    // at, and silence over what was there after them up to audioEnd, which
    // is no longer to be heard. Whether the mixer's state changed.
    bool PutOver(int64_t at, size_t want, int64_t audioEnd)
    {
        bool changed = false;
        const size_t n = Shared.Mixer.Consume(Scratch.data(), want, changed, at);
        const int64_t end = at + static_cast<int64_t>(n);
        const size_t silence = audioEnd > end ? static_cast<size_t>(audioEnd - end) : 0;
        if (n + silence > 0)
            Put(at, n, silence);
        return changed;
    }

    // Main loop's lock and Shared.Lock held, the stream running: writes a
    // change over what the server holds, for the worker, or for a request
    // that comes before the worker could.
    void WriteOver()
    {
        TMixer &mixer = Shared.Mixer;
        mixer.Changed = false;
        int64_t heard = 0, safe = 0;
        const bool known = Where(heard, safe);
        const int64_t kept = mixer.WrittenFrom();
        const int64_t from = std::min(kept < 0 ? AudioEnd : kept, AudioEnd);
        const int64_t at = known ? std::clamp(safe, from, WriteIndex) : WriteIndex;
        const bool mute = mixer.Paused || mixer.FadeOut != TFadeOut::None;
        const size_t over = static_cast<size_t>(WriteIndex - at);
        const size_t want = std::max<size_t>(over, mute ? size_t(mixer.RampFrames) + 1 : 0);
        bool room = true;
        try {
            Scratch.resize(2 * std::max<size_t>(want, static_cast<size_t>(std::max<int64_t>(0, AudioEnd - at))));
        } catch (const std::bad_alloc &) {
            room = false; // heard once it plays, then
        }
        if (want > 0 && room) {
            const int64_t audioEnd = AudioEnd;
            mixer.Unwrite(at);
            const bool changed = PutOver(at, want, audioEnd);
            if (changed && Idle && mixer.TailDone)
                DrainThenCork();
            Shared.Wake.notify_all();
        }
    }

    // Main loop's lock held. Writes what the server asks for, and over the
    // silence after the audio, as far as the ring holds it.
    void WriteAvailable()
    {
        if (Stream == nullptr || !Primed || Pa->StreamGetState(Stream) != PA_STREAM_READY)
            return;
        const size_t bytes = Pa->StreamWritableSize(Stream);
        if (bytes == static_cast<size_t>(-1)) {
            Owed = false;
            return;
        }
        bool changed = false;
        size_t n = 0;
        {
            std::lock_guard guard(Shared.Lock);
            TMixer &mixer = Shared.Mixer;
            // A fade-out the worker has begun but not yet written over what
            // the server holds: appended here, a buffer ahead of what is
            // heard, it would end the run's audio there, and nothing would
            // be left to bring it forward.
            if (mixer.Changed && mixer.FadeOut != TFadeOut::None && !Corked)
                WriteOver();
            int64_t at = WriteIndex;
            int64_t heard = 0, safe = 0;
            if (Where(heard, safe)) {
                mixer.Forget(heard);
                // Silence after the audio is written over as early as is
                // safe; a server that ran dry has gone on without us.
                const pa_timing_info *ti = Pa->StreamGetTimingInfo(Stream);
                if (WriteIndex > AudioEnd)
                    at = std::clamp(safe, AudioEnd, WriteIndex);
                else if (safe > WriteIndex && ti != nullptr && ti->playing)
                    at = safe;
            }
            // The silence is the server's already: writing over it needs no
            // room. A run that goes on before the server has answered the
            // writes of a stop (which take the room they write over) would
            // otherwise wait for its next request, up to a request's time,
            // and that much silence would be heard.
            const size_t want = std::max(bytes / 4, static_cast<size_t>(WriteIndex > at ? WriteIndex - at : 0));
            if (want == 0) {
                Owed = false;
                return;
            }
            try {
                Scratch.resize(2 * want);
            } catch (const std::bad_alloc &) {
                return;
            }
            n = mixer.Consume(Scratch.data(), want, changed, at);
            // Asked for more than the ring held: the worker tops up once it
            // has read more. A held or ended run owes nothing.
            Owed = n < want && !mixer.Held && !(Shared.EndOfStream && mixer.Ring.Empty()) && !Idle;
            if (n > 0 && !Put(at, n, 0))
                n = 0;
            if (changed && Idle && mixer.TailDone)
                DrainThenCork();
            // The worker only when it has something to do: most requests
            // are filled here and leave it asleep.
            const TRing &ring = mixer.Ring;
            if (changed || Owed || (Shared.EndOfStream ? ring.Empty() : ring.Space() >= Shared.ReadFrames))
                Shared.Wake.notify_all();
        }
    }

    // The worker, Shared.Lock held on entry and exit.
    void TopUp(TLock &lock)
    {
        lock.unlock();
        Pa->ThreadedMainloopLock(Loop);
        WriteAvailable();
        Pa->ThreadedMainloopUnlock(Loop);
        lock.lock();
    }

    // Main loop's lock held.
    void CancelDrain()
    {
        if (DrainOp != nullptr) {
            Pa->OperationCancel(DrainOp);
            Pa->OperationUnref(DrainOp);
            DrainOp = nullptr;
        }
    }
    void Drain(bool thenCork)
    {
        CancelDrain();
        CorkAfterDrain = thenCork;
        DrainOp = Pa->StreamDrain(Stream, DrainDone, this);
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
            self->Pa->OperationUnref(self->DrainOp);
            self->DrainOp = nullptr;
        }
        if (self->CorkAfterDrain) {
            Unref(self->Pa, self->Pa->StreamCork(s, 1, nullptr, nullptr));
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

    static void StreamUnderflow(pa_stream *, void *userdata) { static_cast<TPulseBackend *>(userdata)->RanDry(); }

    // Main loop's lock held: the server ran dry while the run played. What
    // it plays next follows a gap, so it fades in as a start does; what was
    // written past the point where the server ran dry, and so not heard,
    // is written again that way. The server stands still until it has
    // enough again, so none of it is heard meanwhile; one that rewinds to
    // let the stream join at once may drop the first frames, which are
    // the lead-in's. A server that has played nothing of this run yet is
    // at its start, not in a dropout.
    void RanDry()
    {
        if (Stream == nullptr || Idle || Corked || !Primed)
            return;
        const int64_t dryAt = Pa->StreamGetUnderflowIndex(Stream);
        std::lock_guard guard(Shared.Lock);
        TMixer &mixer = Shared.Mixer;
        if (mixer.Paused || mixer.FadeOut != TFadeOut::None || WriteIndex <= RunFrom)
            return;
        const int64_t kept = mixer.WrittenFrom();
        const int64_t from = std::max(RunFrom, kept < 0 ? WriteIndex : kept);
        const int64_t at = dryAt < 0 ? WriteIndex : std::clamp(dryAt / 4, from, WriteIndex);
        if (at <= RunFrom)
            return;
        const int64_t audioEnd = AudioEnd;
        const size_t over = static_cast<size_t>(WriteIndex - at);
        try {
            Scratch.resize(2 * over);
        } catch (const std::bad_alloc &) {
            return;
        }
        mixer.Unwrite(at);
        mixer.Fade.Jump(0.0f);
        WriteIndex = AudioEnd = at;
        WriteLeadIn(Rewinds ? kLeadInFrames : 0);
        if (over > 0)
            PutOver(WriteIndex, over, audioEnd);
        Shared.Wake.notify_all();
    }

    static void ContextState(pa_context *c, void *userdata)
    {
        TPulseBackend *self = static_cast<TPulseBackend *>(userdata);
        const pa_context_state_t state = self->Pa->ContextGetState(c);
        if (state == PA_CONTEXT_FAILED || state == PA_CONTEXT_TERMINATED)
            self->MarkLost();
    }

    static void StreamState(pa_stream *s, void *userdata)
    {
        TPulseBackend *self = static_cast<TPulseBackend *>(userdata);
        const pa_stream_state_t state = self->Pa->StreamGetState(s);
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
    // The worker's while it connects, then fixed.
    const TPulseApi *Pa = nullptr; // from the first connect on
    bool Rewinds = true; // the server rewinds its sink for data written before what it mixed
    bool GotInfo = false;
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
    int64_t RunFrom = 0; // where the run's first frame went
    bool TimingDone = false;
    // In frames of the server's stream: where the next frame goes, and the
    // end of the audio written; between them is silence that may be
    // written over.
    int64_t WriteIndex = 0;
    int64_t AudioEnd = 0;
    std::vector<int16_t> Scratch;
    std::atomic<bool> CorkAfterDrain{false};
    pa_operation *DrainOp = nullptr;

    // The worker's.
    bool DrainAsked = false;

    // Held while Loop, Context and Stream are made, handed on or freed, so
    // that another thread may take the main loop's lock.
    std::mutex LoopGuard;
};

} // namespace

std::unique_ptr<TBackend> MakePulseBackend(TShared &shared)
{
    return std::unique_ptr<TBackend>(new (std::nothrow) TPulseBackend(shared));
}

} // namespace speaker
