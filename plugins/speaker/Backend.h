#pragma once

// Where the Speaker's audio goes. One backend a file, behind this small
// interface; the entry points (Speaker.cpp) own the state machine, the
// mixer does the gains.
//
// A backend takes 16-bit stereo frames from TShared::Mixer, under
// TShared::Lock. A device backend takes them on its own thread (a callback)
// and signals Wake; the file sink takes them on the worker, inside
// WaitRoom. Every method below is called with Lock held (the lock passed
// in), except Open and the destructor, which are called without it.

#include "Mixer.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace speaker {

// Error codes on the output record, each with its static text.
enum : int {
    kErrNoDevice = 1,
    kErrFormat,
    kErrSink,
    kErrMemory,
    kErrNoDecoder,
    kErrDeviceStalled,
    kErrDeviceLost,
};
const char *ErrorTextOf(intptr_t code);

// How long a fade still sounding after a stop may hold up the next seek or
// the close; it lasts 5 ms plus a device period when the device is alive.
constexpr auto kTailLimit = std::chrono::milliseconds(300);

// What the entry points and the backend share.
struct TShared {
    std::mutex Lock;
    std::condition_variable Wake;
    TMixer Mixer;
    bool EndOfStream = false; // the decoder has nothing more for this run
    size_t ReadFrames = 0;    // the worker reads again once the ring has this much room
    // Set by StopStream, cleared by the SetPosition before the next run;
    // written under Lock, and atomic so that a backend's wait for its
    // server, under the server's own lock, ends on a stop too: a server
    // that does not answer never holds up a stop.
    std::atomic<bool> StopLatch{false};
};

using TLock = std::unique_lock<std::mutex>;

// The stream as the backend is to play it.
struct TStreamParams {
    uint32_t Rate = 0;       // frames per second, always 2 channels of 16 bits
    std::string Name;        // the stream's name on a sound server
    std::string SinkPath;    // the file sink's file
    bool Fast = false;       // the file sink: as fast as it can
};

class TBackend {
public:
    explicit TBackend(TShared &shared) : Shared(shared) {}
    virtual ~TBackend() = default;
    TBackend(const TBackend &) = delete;
    TBackend &operator=(const TBackend &) = delete;

    // The window's thread, without Lock. Returns 0 or an error code.
    virtual int Open(const TStreamParams &params) = 0;

    // The worker: the device starts or stops taking frames. A stopped one
    // holds no running stream.
    virtual int Start(TLock &lock) = 0;
    virtual void Pause(TLock &lock) = 0;
    bool Running() const { return IsRunning; }

    // The worker, while the ring is full, the run is held or the end is
    // playing out: waits until room is made (the sink makes it itself) or
    // until wake() holds, at most about 250 ms. Returns 0 or an error code
    // (a lost or stalled device).
    virtual int WaitRoom(TLock &lock, const std::function<bool()> &wake) = 0;

    // The worker, after Mixer.BeginFadeOut: lets the fade run its course
    // before the run goes on elsewhere. Returns 0 or an error code.
    virtual int DrainFade(TLock &lock) = 0;

    // Any thread but a backend's own: waits for a fade-out still sounding
    // from a finished run, dropping it when it cannot be heard.
    virtual void WaitTail(TLock &lock) = 0;

    // The worker, at a stop: true when the fade just begun is sounded after
    // the run returns; false when it was dropped or written already.
    virtual bool StopRun(TLock &lock, int &error) = 0;

    // The worker, at the end of the stream with the ring empty: true once
    // the device has played all it was given.
    virtual bool PlayedOut(TLock &lock) = 0;

    // The worker, once a run ends, whichever way.
    // naturalEnd: it ended at the end of the stream, all played.
    virtual int EndRun(TLock &lock, bool naturalEnd) = 0;

    // Frames taken from the mixer that are not yet heard. Any thread; it
    // may let go of Lock for a while.
    virtual int64_t Latency(TLock &lock) = 0;

    // The window's thread, without Lock, once nothing plays: lets a fade
    // still sounding finish (a backend may let it finish after returning,
    // but before the library is unloaded); true when all went well.
    virtual bool Close() = 0;

protected:
    TShared &Shared;
    bool IsRunning = false;
};

std::unique_ptr<TBackend> MakeSinkBackend(TShared &shared);
std::unique_ptr<TBackend> MakeSdlBackend(TShared &shared);
std::unique_ptr<TBackend> MakePulseBackend(TShared &shared);

} // namespace speaker
