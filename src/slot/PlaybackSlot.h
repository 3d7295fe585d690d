#pragma once

#include "slot/SlotUi.h"
#include "slot/WakeSignal.h"

#include "plugin/RecordGuard.h"

#include <tonepath/plugin.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>

constexpr int SlotCount = 5;
constexpr intptr_t ReaderOptionValue = TP_READER_OPTION;
// A plug-in's error box: "<reason> (<path>)" for the reader and the
// decoder, "<reason>" for the output, at most this size less one.
constexpr size_t ErrorTextSize = 8192;

// One playback slot: a reader, decoder and output chain, the volume and
// balance the window shows for it, and a worker on which its playback runs.
struct TPlaybackSlot {
    // Shared with the worker, which runs PlayStream on Output while the
    // window's thread makes the status and control calls that the plug-ins
    // accept concurrently. Never moved while the slot lives; each record
    // has its guards behind it (FillRecord).
    TGuardedRecord Reader{};
    TGuardedRecord Decoder{};
    TGuardedRecord Output{};

    // Window's thread only.
    int32_t StoredVolume = 0;  // 0 to 5000, the Volume bar's position
    int32_t StoredBalance = 0; // -10000 to 10000
    bool Paused = false;

    // Atomic, shared: set by the window's thread before it wakes the worker,
    // cleared by the worker after the run's error report.
    std::atomic<bool> Playing{false};

    // Window's thread only (the worker's own identity).
    std::thread Thread;
    std::thread::id ThreadId;

    // Atomic, shared: set once by the window's thread, before its wake.
    std::atomic<bool> Terminating{false};

    // Atomic, shared: cleared by the window's thread as it starts a run, set
    // by the worker once that run's PlayStream has returned. A run that
    // has returned may still be showing its box; one that has not is the
    // output's.
    std::atomic<bool> RunReturned{true};

    // Atomic, shared: set once by the window's thread when it gave up
    // waiting for a PlayStream to return after a stop. From then on no
    // thread calls the slot's records, and the slot is never freed: its
    // worker may be inside the output's library for good.
    std::atomic<bool> Abandoned{false};

    // Window's thread only; Reader.FileName points into it.
    std::string FilePath;

    // Shared: the worker's wake signal, and the way to the user.
    TWakeSignal WakeSignal;
    TSlotUi *Ui = nullptr;
};

// The one error the slot layer raises itself.
class TSlotError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Starts a thread running routine; throws std::system_error when the
// system cannot make one, as std::thread does.
using TThreadStarter = std::function<std::thread(std::function<void()> routine)>;

// The starter slots use unless told otherwise: std::thread.
std::thread StartThread(std::function<void()> routine);

// Builds a slot: GetInfo on its three records, the chain's links, a parked
// worker started by startThread. Throws TSlotError("Can't create thread")
// when the worker cannot be made; the slot is discarded then. A record
// that FillRecord refuses (GetInfo wrote past it, or left Name or an entry
// point null) counts as a library that failed to load: the box "Can't load
// <file>", the request to end, and null. Requires the libraries to be
// loaded.
TPlaybackSlot *CreateSlot(TSlotUi &ui, const TThreadStarter &startThread = StartThread);

// Stops a playing slot, ends its worker, closes its stream, frees it; true
// then. False for a slot given up, now or before (see WaitForRunEnd): it
// is left as it is, and its output's library must stay loaded.
bool DestroySlot(TPlaybackSlot *slot);

// The worker's routine.
void SlotWorker(TPlaybackSlot *slot);

// The box text of the reader and the decoder, "<reason> (<path>)" within
// ErrorTextSize - 1 characters: a long reason is cut so that the path stays
// whole. Null texts count as empty.
std::string ErrorTextWithPath(const char *reason, const char *path);

// A plug-in's text cut to ErrorTextSize - 1 characters; null is empty.
std::string BoundedErrorText(const char *reason);

// The box of an output given up: "<name> does not stop playing; the slot
// is closed", the name cut so that the whole stays within ErrorTextSize - 1
// characters; a null name is empty.
std::string GiveUpText(const char *outputName);

// Shows the first pending plug-in error of the slot (reader, decoder,
// output), if any; returns after the box was closed. Clears nothing.
void ReportSlotError(TPlaybackSlot *slot);
