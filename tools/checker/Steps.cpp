/*
 * Runs the whole check as a fixed sequence of steps over the three libraries and five slots.
 * RunSteps walks StepTable: load and getinfo fill Roles, BuildSlots links their records into
 * chains, and the steps after that open, play, stop, seek, pause, query and close the slots. The
 * slots carry the state from step to step: OpenStep decides Open and OpenCalled, later steps skip
 * a slot that is not open, and CloseStep goes by OpenCalled. A step that returns false ends the
 * check at once with its note; otherwise the workers quit before the libraries are freed.
 */
#include "Steps.h"

#include "Bounded.h"
#include "Chains.h"
#include "Exports.h"
#include "Report.h"

#include "plugin/PluginLibrary.h"
#include "plugin/PluginName.h"
#include "plugin/RecordGuard.h"

#include <tonepath/plugin.h>

#include <dlfcn.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr size_t RecordWords = sizeof(TPluginRecord) / sizeof(TPluginWord);

// Which words behind the record GetInfo changed, counted from the record's
// start ("words 31 to 39"); "" when none.
std::string GuardDamage(const TGuardedRecord &block)
{
    // GuardWordCount serves as the mark for no damage, since no index reaches it. Only the first
    // and last changed words are kept: damage to guard words 0 and 3 is reported as the range from
    // RecordWords to RecordWords + 3, even if 1 and 2 are intact.
    size_t first = GuardWordCount, last = 0;
    for (size_t i = 0; i < GuardWordCount; ++i) {
        if (block.Guard[i] == GuardWord(i))
            continue;
        first = std::min(first, i);
        last = i;
    }
    if (first == GuardWordCount)
        return {};
    if (first == last)
        return "word " + std::to_string(RecordWords + first);
    return "words " + std::to_string(RecordWords + first) + " to " + std::to_string(RecordWords + last);
}

// Whether a mangled name is one of the standard library's instances,
// which a library exports without meaning to.
bool FromTheStandardLibrary(const std::string &name)
{
    // Prefixes of the Itanium C++ name mangling: St stands for std, Sa for std::allocator and Ss
    // for std::string, K marks const members, and TI, TS and TV begin type info, type names and
    // virtual tables.
    for (const char *prefix : {"_ZSt", "_ZNSt", "_ZNKSt", "_ZTISt", "_ZTSSt", "_ZTVSt", "_ZTINSt", "_ZTSNSt",
                               "_ZTVNSt", "_ZNSa", "_ZNKSa", "_ZNSs", "_ZNKSs"})
        if (name.rfind(prefix, 0) == 0)
            return true;
    return false;
}

// The guide asks for GetInfo as the one export; more still works, so it is
// a warning. The names are listed up to a point, the library's own first:
// a library built without hidden visibility exports hundreds.
void WarnOfExports(const std::string &step, const std::string &path)
{
    constexpr size_t Listed = 5;
    TExports exports = ExportsBeyondGetInfo(path);
    if (!exports.Read) {
        Warn(step, "its exports could not be read: " + exports.Error);
        return;
    }
    if (exports.Others.empty())
        return;
    // Stable, so that both groups keep the order of the symbol table. With two symbols of the
    // library's own and six of the standard library, the two come first, three more follow, then
    // ", ...", while the count still says 8.
    std::stable_partition(exports.Others.begin(), exports.Others.end(),
                          [](const std::string &name) { return !FromTheStandardLibrary(name); });
    std::string list;
    for (size_t i = 0; i < exports.Others.size() && i < Listed; ++i)
        list += (i == 0 ? "" : ", ") + Printable(exports.Others[i].c_str(), 80);
    if (exports.Others.size() > Listed)
        list += ", ...";
    const size_t count = exports.Others.size();
    Warn(step, "exports " + std::to_string(count) + (count == 1 ? " symbol" : " symbols") + " beyond " +
               TP_GETINFO_EXPORT + ": " + list + "; build it with hidden visibility");
}

bool LoadStep(const TOptions &options)
{
    // A failure moves on to the next library instead of returning, so one run reports on all
    // three; the step as a whole fails if one of them did.
    bool ok = true;
    for (TRole &role : Roles) {
        const std::string step = std::string("load ") + role.FileName;
        SetStep(step);
        const std::string path = options.Folder + "/" + role.FileName;
        if (access(path.c_str(), F_OK) != 0) {
            Fail(step, std::string("no ") + role.FileName + " in " + options.Folder);
            ok = false;
            continue;
        }
        // Clears an error left by earlier calls, so that the text fetched below belongs to this
        // load.
        dlerror();
        const bool loaded = Bounded(step, "dlopen", [&] { return LoadPlugin(role.Library, role.FileName, {options.Folder}); });
        if (!loaded) {
            const char *why = dlerror();
            if (role.Library.Handle == nullptr)
                Fail(step, "cannot be loaded: " + Printable(why, 400));
            else
                Fail(step, "loads, but exports no \"" TP_GETINFO_EXPORT "\"");
            ok = false;
            continue;
        }
        Pass(step);
        WarnOfExports(step, path);
    }
    return ok;
}

// Collects the names of the entry points that GetInfo left null. The function pointers have
// different types, so they are cast to one pointer type to be tested in a single loop. An entry
// point that later steps call must be in this table, since those steps call through the record
// without a null test of their own.
std::vector<const char *> NullEntries(const TPluginRecord &r)
{
    const struct {
        const char *name;
        const void *value;
    } entries[] = {
        {"OpenStream", reinterpret_cast<const void *>(r.OpenStream)},
        {"CloseStream", reinterpret_cast<const void *>(r.CloseStream)},
        {"GetFormat", reinterpret_cast<const void *>(r.GetFormat)},
        {"GetInfoText", reinterpret_cast<const void *>(r.GetInfoText)},
        {"GetErrorText", reinterpret_cast<const void *>(r.GetErrorText)},
        {"SetVolume", reinterpret_cast<const void *>(r.SetVolume)},
        {"GetLength", reinterpret_cast<const void *>(r.GetLength)},
        {"GetPosition", reinterpret_cast<const void *>(r.GetPosition)},
        {"SetPosition", reinterpret_cast<const void *>(r.SetPosition)},
        {"PauseStream", reinterpret_cast<const void *>(r.PauseStream)},
        {"ResumeStream", reinterpret_cast<const void *>(r.ResumeStream)},
        {"StopStream", reinterpret_cast<const void *>(r.StopStream)},
        {"PlayStream", reinterpret_cast<const void *>(r.PlayStream)},
    };
    std::vector<const char *> missing;
    for (const auto &e : entries)
        if (e.value == nullptr)
            missing.push_back(e.name);
    return missing;
}

// Calls GetInfo once for each of the six records of a library and gathers their problems into one
// verdict per library. Later steps rely on its success for non-null entry points in the slots'
// records and for the library name that ChainErrors prints.
bool GetInfoStep()
{
    bool ok = true;
    for (TRole &role : Roles) {
        const std::string step = std::string("getinfo ") + role.FileName;
        SetStep(step);
        std::vector<std::string> problems;
        for (int i = 0; i < RecordsPerLibrary; ++i) {
            TGuardedRecord &block = role.Records[size_t(i)];
            TPluginRecord &record = block;
            ArmGuard(block);
            Bounded(step, "GetInfo", [&] { role.Library.GetInfo(&record); });
            const std::string which = "record " + std::to_string(i + 1) + " of " + std::to_string(RecordsPerLibrary);
            if (const std::string overrun = GuardDamage(block); !overrun.empty())
                problems.push_back(which + ": GetInfo wrote past the record's " + std::to_string(RecordWords) +
                                   " words, into " + overrun);
            std::string copiedName;
            // A null Name never reaches CopyPluginName; the value Copied has no effect then,
            // because the null test below comes first.
            const TNameCopy copied = record.Name != nullptr ? CopyPluginName(record.Name, copiedName) : TNameCopy::Copied;
            if (record.Name == nullptr)
                problems.push_back(which + ": GetInfo left Name null");
            else if (copied == TNameCopy::Unterminated)
                problems.push_back(which + ": Name is not terminated within " +
                                   std::to_string(MaxPluginNameLength + 1) + " bytes");
            else if (copied == TNameCopy::Unreadable)
                problems.push_back(which + ": Name points to memory that cannot be read");
            else if (copiedName.empty())
                problems.push_back(which + ": Name is empty");
            if (i == 0)
                role.Library.Name = copiedName;
            const auto missing = NullEntries(record);
            if (!missing.empty()) {
                std::string list;
                for (const char *name : missing)
                    list += (list.empty() ? "" : ", ") + std::string(name);
                problems.push_back(which + ": GetInfo left " + list + " null");
            }
        }
        if (Verdict(step, problems))
            Info(std::string(role.FileName) + " is \"" + Printable(role.Library.Name.c_str()) + "\"");
        else
            ok = false;
    }
    return ok;
}


// Opens each chain through its output record and settles the slot's state. Open becomes true only
// if the whole verdict passes, so an open slot has a Length above 0 and a nonzero Rate, which the
// later steps use for targets and tolerances.
void OpenStep(TSlots &slots, const std::string &file)
{
    // All five are opened before any is closed: five chains at once.
    for (TSlot &slot : slots) {
        const std::string step = SlotStep("open", slot);
        SetStep(step);
        TPluginRecord &output = *slot.Output;
        const int32_t result = Bounded(step, "OpenStream", [&] { return output.OpenStream(&output); });
        // Kept apart from Open: a chain that returned success but failed a check below is left out
        // of the later steps, yet CloseStep must still close it.
        slot.OpenCalled = result != 0;
        std::vector<std::string> problems;
        if (result == 0) {
            const auto errors = ChainErrors(step, slot);
            problems.push_back("OpenStream returned 0 for " + file +
                               (errors.empty() ? std::string(" and set no ErrorCode in the chain") : "; " + Joined(errors)));
        } else {
            if (output.Opened == 0)
                problems.push_back("OpenStream returned success, but the output's Opened is 0");
            if (slot.Decoder->Opened == 0)
                problems.push_back("OpenStream returned success, but the decoder's Opened is 0");
            const auto errors = ChainErrors(step, slot);
            if (!errors.empty())
                problems.push_back("OpenStream returned success with ErrorCode set: " + Joined(errors));
        }
        if (problems.empty()) {
            slot.Length = Bounded(step, "GetLength", [&] { return output.GetLength(&output); });
            const TPluginFormat *format = Bounded(step, "GetFormat", [&] { return output.GetFormat(&output); });
            slot.Rate = format != nullptr ? format->Rate : 0;
            if (slot.Length <= 0)
                problems.push_back("GetLength is " + std::to_string(slot.Length) + " after a successful open");
            if (slot.Rate == 0)
                problems.push_back(format == nullptr ? std::string("GetFormat returned null") : "GetFormat gives Rate 0");
        }
        slot.Open = Verdict(step, problems);
    }
}


// A Play click shortly after a seek sends SetPosition(0) while PlayStream
// runs: the one call of its kind the host makes during a run. The output
// must take it; the position it reports goes back. The position must first
// have passed a tenth of a second to be seen to go back, which an output
// with a long latency reaches late: that wait is bounded, and a slot that
// never gets there is skipped with its reason.
void RewindWhilePlaying(TSlots &slots)
{
    constexpr int BoundMs = 500;
    std::array<int32_t, SlotCount> before{};
    std::array<bool, SlotCount> watched{};
    std::array<bool, SlotCount> waiting{};
    for (size_t i = 0; i < slots.size(); ++i) {
        waiting[i] = slots[i].Open;
        if (!slots[i].Open)
            Skip(SlotStep("rewind", slots[i]), "the slot did not open");
    }
    const auto heardBy = Clock::now() + Millis(HeardBoundMs);
    for (;;) {
        bool any = false;
        for (size_t i = 0; i < slots.size(); ++i) {
            TSlot &slot = slots[i];
            if (!waiting[i])
                continue;
            const std::string step = SlotStep("rewind", slot);
            SetStep(step);
            if (slot.Worker.Done()) {
                Skip(step, "the run ended before the position had passed " + std::to_string(slot.Rate / 10));
                waiting[i] = false;
                continue;
            }
            before[i] = Bounded(step, "GetPosition", [&] { return slot.Output->GetPosition(slot.Output); });
            // At Rate 44100 the position must pass 4410 frames. The value kept in before is the
            // one read just ahead of SetPosition(0), and the second loop compares with it.
            if (before[i] > int32_t(slot.Rate / 10)) {
                Bounded(step, "SetPosition", [&] { slot.Output->SetPosition(slot.Output, 0); });
                watched[i] = true;
                waiting[i] = false;
                continue;
            }
            any = true;
        }
        if (!any)
            break;
        // One deadline serves all slots, and it is tested after a full pass, so each waiting slot
        // has been looked at at least once.
        if (Clock::now() >= heardBy) {
            for (size_t i = 0; i < slots.size(); ++i)
                if (waiting[i])
                    Skip(SlotStep("rewind", slots[i]), "GetPosition stayed at or below " +
                         std::to_string(slots[i].Rate / 10) + " for " + std::to_string(HeardBoundMs) +
                         " ms of PlayStream, too close to 0 to see it go back");
            break;
        }
        std::this_thread::sleep_for(Millis(20));
    }
    const auto end = Clock::now() + Millis(BoundMs);
    std::array<bool, SlotCount> wentBack{};
    for (;;) {
        bool pending = false;
        for (size_t i = 0; i < slots.size(); ++i) {
            TSlot &slot = slots[i];
            // A run that ends during this wait is not a failure: its worker is done, so the
            // verdict below finds nothing to report.
            if (!watched[i] || wentBack[i] || slot.Worker.Done())
                continue;
            const std::string step = SlotStep("rewind", slot);
            const int32_t now = Bounded(step, "GetPosition", [&] { return slot.Output->GetPosition(slot.Output); });
            // Anything below the earlier position counts as going back, not just 0, since playing
            // goes on after the call: from 4500, a reading of 300 passes.
            wentBack[i] = now < before[i];
            pending = pending || !wentBack[i];
        }
        if (!pending || Clock::now() >= end)
            break;
        std::this_thread::sleep_for(Millis(20));
    }
    for (size_t i = 0; i < slots.size(); ++i) {
        if (!watched[i])
            continue;
        std::vector<std::string> found;
        if (!wentBack[i] && !slots[i].Worker.Done())
            found.push_back("GetPosition stayed at or above " + std::to_string(before[i]) + " for " +
                            std::to_string(BoundMs) + " ms after SetPosition(0) during PlayStream");
        Verdict(SlotStep("rewind", slots[i]), found);
    }
}

// Plays the open slots from frame 0, rewinds them halfway, then stops them and reports under two
// names. The "play" verdict holds the polled problems and judges a run that ended before the
// stops; the "stop" verdict judges the runs that were still going by then. Returns false when
// StopRuns met a stuck run, but only after the play verdicts have been sent.
bool PlayAndStopStep(TSlots &slots, const TOptions &options)
{
    TSlotProblems problems;
    StartRuns(slots, "play", [](const TSlot &) { return 0; }, problems);
    SleepPolling(slots, "play", options.PlayMs / 2, problems);
    RewindWhilePlaying(slots);
    // Subtracting instead of halving again keeps the total exact for odd values: 3001 ms gives
    // 1500 and 1501.
    SleepPolling(slots, "play", options.PlayMs - options.PlayMs / 2, problems);

    std::array<int32_t, SlotCount> heard{};
    std::array<bool, SlotCount> endedEarly{};
    for (size_t i = 0; i < slots.size(); ++i) {
        TSlot &slot = slots[i];
        if (!slot.Open)
            continue;
        // Noted before the stops, because afterwards the worker is done in either case.
        endedEarly[i] = slot.Worker.Done();
        heard[i] = Bounded(SlotStep("play", slot), "GetPosition", [&] { return slot.Output->GetPosition(slot.Output); });
    }
    // An output with a long latency is heard late: wait for that, bounded,
    // before calling a position that has not moved a fault.
    const auto heardBy = Clock::now() + Millis(HeardBoundMs);
    // The deadline is shared: the wait for all slots together is about HeardBoundMs, not that long
    // for each, and slots later in the list have been playing on meanwhile.
    for (size_t i = 0; i < slots.size(); ++i) {
        TSlot &slot = slots[i];
        while (slot.Open && !endedEarly[i] && heard[i] <= 0 && !slot.Worker.Done() && Clock::now() < heardBy) {
            std::this_thread::sleep_for(Millis(20));
            heard[i] = Bounded(SlotStep("play", slot), "GetPosition", [&] { return slot.Output->GetPosition(slot.Output); });
        }
    }
    std::array<bool, SlotCount> stopped{};
    TSlotProblems stopProblems;
    const bool returned = StopRuns(slots, "stop", options.StopTimeoutMs, false, stopped, stopProblems);

    for (size_t i = 0; i < slots.size(); ++i) {
        TSlot &slot = slots[i];
        if (!slot.Open) {
            Skip(SlotStep("play", slot), "the slot did not open");
            continue;
        }
        const std::string step = SlotStep("play", slot);
        SetStep(step);
        if (!endedEarly[i] && heard[i] <= 0)
            problems[i].push_back("GetPosition is " + std::to_string(heard[i]) + " after " +
                                  std::to_string(options.PlayMs) + " ms of PlayStream and " +
                                  std::to_string(HeardBoundMs) + " ms more");
        if (endedEarly[i])
            JudgeRunEnd(step, slot, false, problems[i]);
        Verdict(step, problems[i]);
    }
    if (!returned)
        return false;
    for (size_t i = 0; i < slots.size(); ++i) {
        TSlot &slot = slots[i];
        // A run that ended before the play step's end was judged there.
        if (!slot.Open || endedEarly[i])
            continue;
        const std::string step = SlotStep("stop", slot);
        SetStep(step);
        std::vector<std::string> &found = stopProblems[i];
        // Not stopped: it ended while the slots before it were stopped.
        JudgeRunEnd(step, slot, stopped[i], found);
        Verdict(step, found);
    }
    return true;
}

// Each slot seeks somewhere else, so instances that share state show it.
int32_t SeekTarget(const TSlot &slot)
{
    // Widened to 64 bits before multiplying. With SlotCount 5 the divisor is 8, so slots 1 to 5
    // get 2/8 to 6/8 of the length: for 800000 frames, 200000 up to 600000. Even the last slot
    // keeps a quarter of the stream ahead of it to play.
    return int32_t(int64_t(slot.Length) * (slot.Number + 1) / (SlotCount + 3));
}

// From at most SettleMs after PauseStream on, the position stays the same
// for HoldMs: a ramp down may still be heard at first, nothing after it.
void PauseHolds(TSlots &slots, const std::array<bool, SlotCount> &endedEarly)
{
    constexpr int SettleMs = 500;
    constexpr int HoldMs = 300;
    // Taken after the caller has paused the slots one by one, so the settling time starts with the
    // last of them and the earlier ones get slightly longer.
    const auto paused = Clock::now();
    std::array<int32_t, SlotCount> last{};
    std::array<int, SlotCount> lastChangeMs{};
    std::array<bool, SlotCount> watched{};
    for (size_t i = 0; i < slots.size(); ++i) {
        TSlot &slot = slots[i];
        const std::string step = SlotStep("pause", slot);
        if (!slot.Open) {
            Skip(step, "the slot did not open");
            continue;
        }
        if (endedEarly[i]) {
            Skip(step, "the run ended before PauseStream");
            continue;
        }
        SetStep(step);
        last[i] = Bounded(step, "GetPosition", [&] { return slot.Output->GetPosition(slot.Output); });
        watched[i] = true;
    }
    // Long enough to see HoldMs of stillness after the latest change that
    // is still allowed.
    const auto end = paused + Millis(SettleMs + HoldMs);
    while (Clock::now() < end) {
        std::this_thread::sleep_for(Millis(20));
        const int at = ElapsedMs(paused, Clock::now());
        for (size_t i = 0; i < slots.size(); ++i) {
            if (!watched[i])
                continue;
            TSlot &slot = slots[i];
            const int32_t now = Bounded(SlotStep("pause", slot), "GetPosition",
                                        [&] { return slot.Output->GetPosition(slot.Output); });
            // A change in either direction counts, and only the time of the latest one is kept. A
            // last change at 480 ms passes and one at 520 ms fails; a position that did not move
            // leaves 0.
            if (now != last[i]) {
                lastChangeMs[i] = at;
                last[i] = now;
            }
        }
    }
    for (size_t i = 0; i < slots.size(); ++i) {
        if (!watched[i])
            continue;
        std::vector<std::string> found;
        if (lastChangeMs[i] > SettleMs)
            found.push_back("GetPosition still moved " + std::to_string(lastChangeMs[i]) +
                            " ms after PauseStream (to " + std::to_string(last[i]) + "); it must hold from " +
                            std::to_string(SettleMs) + " ms on for " + std::to_string(HoldMs) + " ms");
        Verdict(SlotStep("pause", slots[i]), found);
    }
}

// Plays each open slot from its own target, pauses it, and stops it while still paused. StartRuns
// needs idle workers here, which holds because PlayAndStopStep returned true: StopRuns has then
// seen each open slot's run end.
bool SeekStep(TSlots &slots, const TOptions &options)
{
    TSlotProblems problems;
    StartRuns(slots, "seek", SeekTarget, problems);
    SleepPolling(slots, "seek", options.SeekPlayMs, problems);

    // Pause first: StopStream must end a paused run as well.
    std::array<bool, SlotCount> endedEarly{};
    for (size_t i = 0; i < slots.size(); ++i) {
        TSlot &slot = slots[i];
        if (!slot.Open)
            continue;
        endedEarly[i] = slot.Worker.Done();
        if (!endedEarly[i])
            Bounded(SlotStep("seek", slot), "PauseStream", [&] { slot.Output->PauseStream(slot.Output); });
    }
    PauseHolds(slots, endedEarly);
    std::array<bool, SlotCount> stopped{};
    const bool returned = StopRuns(slots, "seek", options.StopTimeoutMs, true, stopped, problems);
    // StopRuns has sent the FAIL line for the stuck run already. Going on would enter a chain
    // whose PlayStream is still inside the plug-in.
    if (!returned)
        return false;

    for (size_t i = 0; i < slots.size(); ++i) {
        TSlot &slot = slots[i];
        const std::string step = SlotStep("seek", slot);
        if (!slot.Open) {
            Skip(step, "the slot did not open");
            continue;
        }
        SetStep(step);
        // Comes before ResumeStream, so that the ErrorCode judged here is the one the run left
        // behind.
        JudgeRunEnd(step, slot, stopped[i], problems[i]);
        // So that every entry point has been entered once.
        Bounded(step, "ResumeStream", [&] { slot.Output->ResumeStream(slot.Output); });
        const int32_t target = SeekTarget(slot);
        const int32_t position = Bounded(step, "GetPosition", [&] { return slot.Output->GetPosition(slot.Output); });
        // A little below the target is tolerated: an output may count a
        // frame being heard from before its ramp.
        const int32_t slack = int32_t(slot.Rate / 20);
        // The upper end is the stream's length because the run has moved on from the target. At
        // Rate 44100 the slack is 2205 frames: a target of 200000 accepts positions from 197795
        // up.
        if (position < target - slack || position > slot.Length)
            problems[i].push_back("GetPosition is " + std::to_string(position) + " after SetPosition(" +
                                  std::to_string(target) + ") and a short PlayStream; expected " +
                                  std::to_string(target) + " to " + std::to_string(slot.Length));
        Verdict(step, problems[i]);
    }
    return true;
}

// Reads the status once more with no run under way, this time asking for the summary. The summary
// line is sent only after a pass, so it does not show values that were just reported as wrong.
void StatusStep(TSlots &slots)
{
    for (TSlot &slot : slots) {
        const std::string step = SlotStep("status", slot);
        if (!slot.Open) {
            Skip(step, "the slot did not open");
            continue;
        }
        SetStep(step);
        std::vector<std::string> problems;
        std::string summary;
        ReadStatus(step, slot, problems, &summary);
        if (Verdict(step, problems))
            Info(summary);
    }
}

void CloseStep(TSlots &slots)
{
    for (TSlot &slot : slots) {
        const std::string step = SlotStep("close", slot);
        if (!slot.OpenCalled) {
            Skip(step, "the slot did not open");
            continue;
        }
        SetStep(step);
        Bounded(step, "CloseStream", [&] { slot.Output->CloseStream(slot.Output); });
        std::vector<std::string> problems;
        // The call goes to the output alone; testing the decoder's Opened as well shows whether
        // the close went down the chain.
        if (slot.Output->Opened != 0)
            problems.push_back("the output's Opened is still nonzero after CloseStream");
        if (slot.Decoder->Opened != 0)
            problems.push_back("the decoder's Opened is still nonzero after CloseStream");
        // Problems found here are dropped for a slot whose open verdict failed: that slot has its
        // FAIL line already.
        if (slot.Open)
            Verdict(step, problems);
        else
            Skip(step, "closed only because OpenStream had returned success");
    }
}

// What the steps share: the options and the five slots.
struct TCheck {
    const TOptions &Options;
    TSlots &Slots;
};

// Records 1 to 5 of each library are the slots' records; record 0 stays
// the description record, which nothing calls.
void BuildSlots(TCheck &check)
{
    // Has to run after the getinfo step, as GetInfo fills these same records and would overwrite
    // what is set here. The links from output to decoder to reader must be in place before
    // OpenStream is called on the output.
    for (int i = 0; i < SlotCount; ++i) {
        TSlot &slot = check.Slots[size_t(i)];
        slot.Number = i + 1;
        slot.Reader = &Roles[0].Records[size_t(i + 1)];
        slot.Decoder = &Roles[1].Records[size_t(i + 1)];
        slot.Output = &Roles[2].Records[size_t(i + 1)];
        slot.Reader->ReaderOption = TP_READER_OPTION;
        // A borrowed pointer: the string in Options must stay alive and unchanged while the chains
        // are in use.
        slot.Reader->FileName = check.Options.File.c_str();
        slot.Decoder->Source = slot.Reader;
        slot.Output->Source = slot.Decoder;
        slot.Output->FileName = nullptr;
    }
}

const char *const GaveUpOnARun = "gave up: a PlayStream is still running, so nothing can be closed";

// A step returns false when the steps after it cannot run; the check then
// ends with the step's note.
const struct {
    const char *Name;
    // The lambdas capture nothing, so they convert to plain function pointers, and what they need
    // comes in through TCheck.
    bool (*Run)(TCheck &);
    const char *Note;
} StepTable[] = {
    {"load", [](TCheck &c) { return LoadStep(c.Options); }, "the other steps need all three libraries"},
    {"getinfo", [](TCheck &) { return GetInfoStep(); }, "the other steps need complete records"},
    {"open", [](TCheck &c) { BuildSlots(c); OpenStep(c.Slots, c.Options.File); return true; }, nullptr},
    {"play, rewind and stop", [](TCheck &c) { return PlayAndStopStep(c.Slots, c.Options); }, GaveUpOnARun},
    {"seek and pause", [](TCheck &c) { return SeekStep(c.Slots, c.Options); }, GaveUpOnARun},
    {"status", [](TCheck &c) { StatusStep(c.Slots); return true; }, nullptr},
    {"close", [](TCheck &c) { CloseStep(c.Slots); return true; }, nullptr},
};

} // namespace

void RunSteps(const TOptions &options)
{
    // Static, and Finish leaves without running destructors, so a worker stuck in a plug-in never
    // has its thread object destroyed.
    static TSlots slots;
    TCheck check{options, slots};
    for (const auto &step : StepTable) {
        // Covers the time until the step names its own slot or file, so a crash in between is
        // reported under the table's name.
        SetStep(step.Name);
        if (!step.Run(check))
            Finish(step.Note);
    }
    // Reached only after each step returned true, so no run is left going and the workers can be
    // joined. They go before the libraries, whose code their jobs call.
    for (TSlot &slot : slots)
        slot.Worker.Quit();
    // Reverse of the load order: output, then decoder, then reader.
    for (auto it = Roles.rbegin(); it != Roles.rend(); ++it)
        FreePlugin(it->Library);
    Finish();
}
