#pragma once

// The five chains the checker builds, as the host builds them, and what
// more than one step does with them: status reads as the window's timer
// makes them, runs started and stopped on the slots' workers.

#include "Bounded.h"

#include "plugin/PluginLibrary.h"
#include "plugin/RecordGuard.h"

#include <tonepath/plugin.h>

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

constexpr int SlotCount = 5;
constexpr int RecordsPerLibrary = 1 + SlotCount;
constexpr int32_t InfoTextSize = TP_INFO_TEXT_SIZE;
// How long a run may take before its position passes a tenth of a second:
// an output whose latency is half a second or more is judged all the same.
constexpr int HeardBoundMs = 4000;

struct TRole {
    const char *FileName;
    const char *Title;
    TPluginLibrary Library;
    // Record 0 is the description, 1 to 5 the slots'; each with its guards.
    std::array<TGuardedRecord, RecordsPerLibrary> Records{};
};

// Reader, decoder, output: the load order.
extern std::array<TRole, 3> Roles;

struct TSlot {
    int Number = 0;
    TPluginRecord *Reader = nullptr;
    TPluginRecord *Decoder = nullptr;
    TPluginRecord *Output = nullptr;
    bool OpenCalled = false; // OpenStream returned nonzero: close it at the end
    bool Open = false;       // open as the host sees it
    int32_t Length = 0;
    uint32_t Rate = 0;
    TWorker Worker;
};

using TSlots = std::array<TSlot, SlotCount>;
using TSlotProblems = std::array<std::vector<std::string>, SlotCount>;

// "<what> slot <n>"
std::string SlotStep(const char *what, const TSlot &slot);

// "<name> reports error <code>: "<text>"" for every record of the chain
// with ErrorCode set, <name> as copied from the description record.
std::vector<std::string> ChainErrors(const std::string &step, const TSlot &slot);

// Reads what the host's timer reads; problems are appended.
void ReadStatus(const std::string &step, TSlot &slot, std::vector<std::string> &problems,
                std::string *summary = nullptr);

// Starts PlayStream on each open slot's worker after SetPosition(target).
// All five positions are set before any run starts, and read back, so that
// instances sharing one position show it.
void StartRuns(TSlots &slots, const char *what, const std::function<int32_t(const TSlot &)> &target,
               TSlotProblems &problems);

// How long the host waits for a PlayStream after StopStream before it
// gives the slot up; the checker waits as long before it calls a run stuck.
constexpr int GiveUpMs = 2000;

// Stops every run still going, one slot after another, each at its own
// moment: the next stop comes only once the run before has returned, after
// a pause that differs from slot to slot, so that an output's own rhythm
// cannot line up with all of them. A run that returns later than
// boundMs after its stop is a problem of that slot; one that has not
// returned after GiveUpMs (or boundMs, if longer) fails the step and makes
// StopRuns return false: nothing more may be done.
bool StopRuns(TSlots &slots, const char *what, int boundMs, bool paused, std::array<bool, SlotCount> &stopped,
              TSlotProblems &problems);

// Judges a run that returned: by itself (the end of the stream) or after
// StopStream. The host tests ErrorCode after every PlayStream.
void JudgeRunEnd(const std::string &step, TSlot &slot, bool stoppedByUs, std::vector<std::string> &problems);

// Reads status every 100 ms for ms from the window's thread while the
// workers play, as the player's timer does.
void SleepPolling(TSlots &slots, const char *what, int ms, TSlotProblems &problems);
