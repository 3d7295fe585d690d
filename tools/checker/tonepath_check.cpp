// tonepath-check: drives a folder's three plug-in libraries the way the
// player does and reports, step by step, where they break the contract of
// include/tonepath/plugin.h.
//
// The main thread plays the window's thread; each of the five slots has a
// worker thread of its own for PlayStream. A call that does not return
// cannot be taken back, so a watchdog reports it and ends the process
// instead of letting the check hang.

#include "plugin/PluginLibrary.h"

#include <tonepath/plugin.h>

#include <dlfcn.h>
#include <signal.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using Millis = std::chrono::milliseconds;

constexpr int SlotCount = 5;
// One more than the slots, so six: the extra record serves to describe the library and the others
// belong to a slot each.
constexpr int RecordsPerLibrary = 1 + SlotCount;
constexpr intptr_t ReaderOption = 4194304;
// The size told to GetInfoText. The buffer behind it is twice as large, so that writing too far
// can be seen.
constexpr int32_t InfoTextSize = 256;

// CallTimeoutMs bounds calls made on the main thread; PlayStream runs on a worker and is bounded
// by StopTimeoutMs, counted from its StopStream.
struct TOptions {
    std::string Folder;
    std::string File;
    int PlayMs = 1000;
    int SeekPlayMs = 300;
    int StopTimeoutMs = 1000;
    int CallTimeoutMs = 5000;
};

// --- Reporting -------------------------------------------------------------

std::mutex OutputLock;
// Both counts are changed and read under OutputLock, since the watchdog's thread reports a failure
// too.
int Passed = 0;
int Failed = 0;

// The step under way, for the crash handler: written only by the main
// thread, read by the handler, always terminated.
char CurrentStep[96] = "start";

// Called on the main thread only, before the calls it names, so that a crash is reported under the
// right step.
void SetStep(const std::string &step)
{
    // At most 95 characters are kept, which leaves room for the terminator; a longer step name is
    // cut.
    const size_t n = std::min(step.size(), sizeof CurrentStep - 1);
    std::memcpy(CurrentStep, step.data(), n);
    CurrentStep[n] = '\0';
    // Keeps the compiler from putting off the writes above, so the handler finds the new text if
    // the next call crashes.
    std::atomic_signal_fence(std::memory_order_seq_cst);
}

// The whole line goes out under one lock, so lines from the main thread and the watchdog do not
// mix. It is flushed at once because the process leaves through _Exit, which need not write out
// buffered text.
void WriteLine(const std::string &line)
{
    std::lock_guard guard(OutputLock);
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

// WriteLine has released the lock by the time it is taken again here. Holding it around both would
// lock the same plain mutex twice on one thread.
void Pass(const std::string &step)
{
    WriteLine("PASS " + step);
    std::lock_guard guard(OutputLock);
    ++Passed;
}

// Runs on the main thread or on the watchdog's; each failure counted here makes the exit status
// nonzero.
void Fail(const std::string &step, const std::string &message)
{
    WriteLine("FAIL " + step + ": " + message);
    std::lock_guard guard(OutputLock);
    ++Failed;
}

// Touches neither count, so a skipped check leaves the summary and the exit status as they were.
void Skip(const std::string &step, const std::string &why)
{
    WriteLine("SKIP " + step + ": " + why);
}

void Info(const std::string &text)
{
    WriteLine("INFO " + text);
}

std::string Joined(const std::vector<std::string> &parts)
{
    // The parts become one line, for example "a; b"; an empty list gives an empty string, which
    // callers test for before they use it.
    std::string out;
    for (const auto &p : parts)
        out += (out.empty() ? "" : "; ") + p;
    return out;
}

// Pass when messages is empty, else one FAIL line with all of them.
bool Verdict(const std::string &step, const std::vector<std::string> &messages)
{
    if (messages.empty()) {
        Pass(step);
        return true;
    }
    // However many messages there are, this counts as one failure, so the summary counts steps and
    // not single problems.
    Fail(step, Joined(messages));
    return false;
}

// The one way out once the checks have started: prints the totals, with a note when the run was
// cut short, and exits with 0 only if nothing failed.
[[noreturn]] void Finish(const char *note = nullptr)
{
    std::string line;
    {
        // The counts are read in a block of their own, because WriteLine takes the same lock again
        // below.
        std::lock_guard guard(OutputLock);
        line = "SUMMARY " + std::to_string(Passed) + " passed, " + std::to_string(Failed) + " failed";
    }
    if (note != nullptr)
        line += std::string(" (") + note + ")";
    WriteLine(line);
    // Stuck calls may still run inside the plug-ins: leave without running
    // their destructors or unloading them under their feet.
    std::_Exit(Failed == 0 ? 0 : 1);
}

// Text from a plug-in: bounded, control characters replaced, never used as
// a format string.
std::string Printable(const char *text, size_t limit = 200)
{
    if (text == nullptr)
        return "(null)";
    std::string out;
    // Looks at one byte more than the limit, just enough to know whether text was cut. With a
    // limit of 200, a text of 200 characters is shown whole; from 201 on the first 200 are
    // followed by dots. No byte after that is read, so the text need not be terminated.
    const size_t n = strnlen(text, limit + 1);
    for (size_t i = 0; i < std::min(n, limit); ++i) {
        // Made unsigned before the comparison: where char is signed, bytes from 0x80 up would be
        // negative and turn into question marks. As it is, they pass through, so UTF-8 text stays
        // readable.
        const unsigned char c = static_cast<unsigned char>(text[i]);
        out += (c < 0x20 || c == 0x7f) ? '?' : char(c);
    }
    if (n > limit)
        out += "...";
    return out;
}

// Builds its message from fixed strings and CurrentStep alone, since allocating memory or using
// stdio inside a signal handler could hang or crash again.
void OnCrash(int signal)
{
    // Only async-signal-safe calls here.
    const char *what = signal == SIGSEGV ? "SIGSEGV" : signal == SIGBUS ? "SIGBUS"
                     : signal == SIGFPE  ? "SIGFPE"  : signal == SIGILL ? "SIGILL" : "SIGABRT";
    // Written piece by piece, as joining the parts would need a buffer. The text begins with FAIL,
    // so it reads like an ordinary failure line.
    const char *parts[] = {"FAIL ", CurrentStep, ": the process crashed (", what, ") inside this step\n"};
    for (const char *part : parts)
        if (write(STDOUT_FILENO, part, strlen(part)) < 0)
            break;
    // Leaves at once, without exit handlers or destructors, which could run into the broken state
    // again.
    _exit(1);
}

void InstallCrashHandler()
{
    // The sanitizers report a crash better than a one-line FAIL does.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    return;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
    return;
#endif
#endif
    struct sigaction action{};
    action.sa_handler = OnCrash;
    sigemptyset(&action.sa_mask);
    // The same five signals that OnCrash can name; its last case, SIGABRT, stands for whatever the
    // other tests did not match.
    for (int s : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT})
        sigaction(s, &action, nullptr);
}

// --- Bounded calls -----------------------------------------------------------

// Ends the process with a FAIL line when the main thread stays inside one
// plug-in call longer than its bound.
class TWatchdog {
public:
    // The thread starts here and uses the other members at once, so Thread must stay the last
    // member: members are set up in the order they are declared.
    TWatchdog() : Thread([this] { Loop(); }) {}
    ~TWatchdog()
    {
        {
            // Set under the lock, so that Loop cannot miss it between testing Quit and going to
            // sleep.
            std::lock_guard guard(Lock);
            Quit = true;
        }
        Changed.notify_all();
        Thread.join();
    }

    // Holds a single call at a time; arming again replaces the step, the entry and the deadline of
    // the call before. That is enough because only the main thread makes bounded calls.
    void Arm(std::string step, std::string entry, int ms)
    {
        std::lock_guard guard(Lock);
        Step = std::move(step);
        Entry = std::move(entry);
        Bound = ms;
        Deadline = Clock::now() + Millis(ms);
        Armed = true;
        // Wakes Loop, which may be sleeping with no deadline at all and has to take up the new
        // one.
        Changed.notify_all();
    }

    void Disarm()
    {
        std::lock_guard guard(Lock);
        Armed = false;
        Changed.notify_all();
    }

private:
    // Sleeps without limit while disarmed and until the deadline while armed. Every wake-up goes
    // back to the top and tests everything again, so a spurious one, a Disarm or a fresh Arm needs
    // no handling of its own.
    void Loop()
    {
        std::unique_lock guard(Lock);
        while (!Quit) {
            if (!Armed) {
                Changed.wait(guard);
                continue;
            }
            if (Clock::now() < Deadline) {
                Changed.wait_until(guard, Deadline);
                continue;
            }
            // Both texts are copied while the lock is still held; after the unlock the main thread
            // may come back and arm the next call over them.
            const std::string message = Entry + " did not return within " + std::to_string(Bound) + " ms";
            const std::string step = Step;
            guard.unlock();
            Fail(step, message);
            // Does not return, so the loop is not entered again with the lock released.
            Finish("gave up: a call into the plug-ins did not return");
        }
    }

    std::mutex Lock;
    std::condition_variable Changed;
    bool Quit = false;
    bool Armed = false;
    std::string Step, Entry;
    int Bound = 0;
    Clock::time_point Deadline;
    // Declared last on purpose, as the constructor's thread reads the members above.
    std::thread Thread;
};

// Set in main before the first bounded call; Bounded uses it without a test for null.
TWatchdog *Watchdog = nullptr;
int CallTimeoutMs = 5000;

// Runs one call on the calling thread under the watchdog.
template <typename F>
auto Bounded(const std::string &step, const char *entry, F f)
{
    // The bound is the same for every call made this way. The call stays on the calling thread, so
    // the watchdog can only end the process and not break the call off.
    Watchdog->Arm(step, entry, CallTimeoutMs);
    // A void call has no result to keep, so it needs a branch of its own, chosen at compile time.
    if constexpr (std::is_void_v<decltype(f())>) {
        f();
        Watchdog->Disarm();
    } else {
        // The result is held back until the watchdog is disarmed, so the caller's own work after
        // the call is not timed.
        auto result = f();
        Watchdog->Disarm();
        return result;
    }
}

// A slot's worker: runs one PlayStream at a time, as the player's slot
// worker does.
class TWorker {
public:
    // Starts the thread along with the object, so building the slots starts one thread per slot,
    // each asleep until its first job.
    TWorker() : Thread([this] { Loop(); }) {}

    // Joined only when idle; a worker stuck in a plug-in is left to _Exit.
    void Quit()
    {
        {
            std::lock_guard guard(Lock);
            Quitting = true;
        }
        Changed.notify_all();
        Thread.join();
    }

    // The run before must have ended, since there is room for one job only and a second would
    // replace one not yet taken.
    void Start(std::function<void()> job)
    {
        std::lock_guard guard(Lock);
        Job = std::move(job);
        // Set by the caller and not by the worker, so that Done is false right after Start even if
        // the thread has not woken yet.
        Running = true;
        Changed.notify_all();
    }

    // Also true before the first Start, as nothing is running then.
    bool Done()
    {
        std::lock_guard guard(Lock);
        return !Running;
    }

    bool WaitDone(Clock::time_point deadline)
    {
        std::unique_lock guard(Lock);
        // Returns false when the run is still going at the deadline. The condition is tested
        // first, so a run that has already returned gives true even if the deadline has passed.
        return Changed.wait_until(guard, deadline, [&] { return !Running; });
    }

    // Written by the worker under its lock and read by the main thread without it. That works only
    // after Done or WaitDone has returned true, because taking the lock there makes the written
    // times visible.
    Clock::time_point Started, Ended;

private:
    // Takes one job after another until asked to quit. The lock is held except while a job runs,
    // so Done and WaitDone can look at the state during a long PlayStream.
    void Loop()
    {
        std::unique_lock guard(Lock);
        for (;;) {
            Changed.wait(guard, [&] { return Quitting || Job; });
            // Waking without a job means quitting. A job that was set before the request is still
            // run first.
            if (!Job)
                return;
            auto job = std::move(Job);
            // Cleared by hand, because a moved-from std::function may still hold something, and
            // the wait above would then start the job again.
            Job = nullptr;
            Started = Clock::now();
            guard.unlock();
            job();
            guard.lock();
            // The end time and the flag change under one lock, so whoever sees the run as done
            // also sees when it ended.
            Ended = Clock::now();
            Running = false;
            Changed.notify_all();
        }
    }

    std::mutex Lock;
    std::condition_variable Changed;
    std::function<void()> Job;
    bool Running = false;
    bool Quitting = false;
    std::thread Thread;
};

// --- The libraries and the chains -------------------------------------------

struct TRole {
    const char *FileName;
    const char *Title;
    TPluginLibrary Library;
    // The records live here for the whole process; the slots only point to them.
    std::array<TPluginRecord, RecordsPerLibrary> Records{};
};

// The order is relied on: main takes reader, decoder and output by index, loading goes from first
// to last and unloading the other way.
std::array<TRole, 3> Roles{{
    {"Feeder.tpx", "reader", {}, {}},
    {"Unpacker.tpx", "decoder", {}, {}},
    {"Speaker.tpx", "output", {}, {}},
}};

// One chain of three records with its worker. The pointers lead into Roles and own nothing.
struct TSlot {
    int Number = 0;
    TPluginRecord *Reader = nullptr;
    TPluginRecord *Decoder = nullptr;
    TPluginRecord *Output = nullptr;
    bool OpenCalled = false; // OpenStream returned nonzero: close it at the end
    bool Open = false;       // open as the host sees it
    // Counted in frames, like the positions compared with it; Rate is in frames per second. Both
    // are taken once in OpenStep and serve the later steps for targets and tolerances.
    int32_t Length = 0;
    uint32_t Rate = 0;
    TWorker Worker;
};

std::string SlotStep(const char *what, const TSlot &slot)
{
    return std::string(what) + " slot " + std::to_string(slot.Number);
}

// Each library is tried even when one before it failed, so a single run shows every one that is
// missing or does not load.
bool LoadStep(const TOptions &options)
{
    bool ok = true;
    for (TRole &role : Roles) {
        const std::string step = std::string("load ") + role.FileName;
        SetStep(step);
        const std::string path = options.Folder + "/" + role.FileName;
        // Catches the plain case of a missing file early and names the folder that was looked in.
        if (access(path.c_str(), F_OK) != 0) {
            Fail(step, std::string("no ") + role.FileName + " in " + options.Folder);
            ok = false;
            continue;
        }
        // Called for its side effect: reading the last error clears it, so that what is read after
        // the load belongs to the load.
        dlerror();
        // Only the file name is passed; the folder was handed to SetPluginFolders in main, which
        // therefore has to come first.
        const bool loaded = Bounded(step, "dlopen", [&] { return LoadPlugin(role.Library, role.FileName); });
        if (!loaded) {
            const char *why = dlerror();
            // A null handle means the library was not opened, and the loader's message explains
            // why. With a handle, the file was opened and the failure is put down to the export.
            if (role.Library.Handle == nullptr)
                Fail(step, "cannot be loaded: " + Printable(why, 400));
            else
                Fail(step, "loads, but exports no \"" TP_GETINFO_EXPORT "\"");
            ok = false;
            continue;
        }
        Pass(step);
    }
    return ok;
}

// Lists the entries left null in the order of the table. An empty result means that every entry
// can be called.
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

// Asks each library for six records, not one, so a GetInfo that fills in only its first record is
// caught before a slot depends on the others.
bool GetInfoStep()
{
    bool ok = true;
    for (TRole &role : Roles) {
        const std::string step = std::string("getinfo ") + role.FileName;
        SetStep(step);
        std::vector<std::string> problems;
        for (int i = 0; i < RecordsPerLibrary; ++i) {
            TPluginRecord &record = role.Records[size_t(i)];
            // Gives every field a known start. Without it, an entry left untouched on a later
            // record would not reliably read as null.
            std::memset(&record, 0, sizeof record);
            Bounded(step, "GetInfo", [&] { role.Library.GetInfo(&record); });
            const std::string which = "record " + std::to_string(i + 1) + " of " + std::to_string(RecordsPerLibrary);
            // Null and empty are tested first, then the end of the name is searched for within 256
            // bytes, so a name without a terminator is reported and not read further.
            if (record.Name == nullptr)
                problems.push_back(which + ": GetInfo left Name null");
            else if (record.Name[0] == '\0')
                problems.push_back(which + ": Name is empty");
            else if (strnlen(record.Name, 256) == 256)
                problems.push_back(which + ": Name is not terminated within 256 bytes");
            const auto missing = NullEntries(record);
            if (!missing.empty()) {
                // Gives one message for all missing entries, such as "GetInfo left GetLength,
                // PlayStream null", in place of a line for each.
                std::string list;
                for (const char *name : missing)
                    list += (list.empty() ? "" : ", ") + std::string(name);
                problems.push_back(which + ": GetInfo left " + list + " null");
            }
        }
        if (Verdict(step, problems))
            Info(std::string(role.FileName) + " is \"" + Printable(role.Records[0].Name) + "\"");
        else
            ok = false;
    }
    return ok;
}

// "<name>: <error text>" for every record of the chain with ErrorCode set.
std::vector<std::string> ChainErrors(const std::string &step, const TSlot &slot)
{
    std::vector<std::string> errors;
    // Goes from the reader to the output, so when an error was passed along the chain, the record
    // nearest the file is named first. ErrorCode is only read here, not reset.
    for (TPluginRecord *record : {slot.Reader, slot.Decoder, slot.Output}) {
        if (record->ErrorCode == 0)
            continue;
        // The text is asked of the same record that carries the code, and goes through Printable
        // before it reaches the report.
        const char *text = Bounded(step, "GetErrorText", [&] { return record->GetErrorText(record); });
        errors.push_back(Printable(record->Name) + " reports error " + std::to_string(record->ErrorCode) +
                         ": \"" + Printable(text) + "\"");
    }
    return errors;
}

// Opens each chain from its output record and settles three things for later: whether to close it,
// whether to use it, and its length and rate.
void OpenStep(std::array<TSlot, SlotCount> &slots, const std::string &file)
{
    // All five are opened before any is closed: five chains at once.
    for (TSlot &slot : slots) {
        const std::string step = SlotStep("open", slot);
        SetStep(step);
        TPluginRecord &output = *slot.Output;
        const int32_t result = Bounded(step, "OpenStream", [&] { return output.OpenStream(&output); });
        // Any nonzero result means the stream has to be closed at the end, even if the checks that
        // follow turn the slot down.
        slot.OpenCalled = result != 0;
        std::vector<std::string> problems;
        // On failure the chain's errors are added to the message as the explanation. On success
        // the same list has to be empty.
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
        // Skipped after a problem, so a stream that did not open properly is not asked about its
        // length or format.
        if (problems.empty()) {
            slot.Length = Bounded(step, "GetLength", [&] { return output.GetLength(&output); });
            const TPluginFormat *format = Bounded(step, "GetFormat", [&] { return output.GetFormat(&output); });
            // Reads a missing format as rate 0, which the test below rejects. An open slot thus
            // has a rate above 0, and tolerances such as Rate / 20 are based on a real value.
            slot.Rate = format != nullptr ? format->Rate : 0;
            if (slot.Length <= 0)
                problems.push_back("GetLength is " + std::to_string(slot.Length) + " after a successful open");
            if (slot.Rate == 0)
                problems.push_back(format == nullptr ? std::string("GetFormat returned null") : "GetFormat gives Rate 0");
        }
        // From here on this flag alone decides whether play, seek and status use the slot.
        slot.Open = Verdict(step, problems);
    }
}

// Reads what the host's timer reads; problems are appended.
void ReadStatus(const std::string &step, TSlot &slot, std::vector<std::string> &problems, std::string *summary = nullptr)
{
    // Asks the plug-in afresh and does not use the length and rate stored in the slot, so values
    // that change during a run are noticed.
    TPluginRecord &output = *slot.Output;
    TPluginRecord &decoder = *slot.Decoder;
    const int32_t length = Bounded(step, "GetLength", [&] { return output.GetLength(&output); });
    const int32_t position = Bounded(step, "GetPosition", [&] { return output.GetPosition(&output); });
    const TPluginFormat *format = Bounded(step, "GetFormat", [&] { return output.GetFormat(&output); });
    if (length <= 0)
        problems.push_back("GetLength is " + std::to_string(length));
    // The length itself is allowed, as that is where a finished stream stands.
    if (position < 0 || position > length)
        problems.push_back("GetPosition is " + std::to_string(position) + ", outside 0 to " + std::to_string(length));
    if (format == nullptr)
        problems.push_back("GetFormat returned null");
    else if (format->Rate == 0)
        problems.push_back("GetFormat gives Rate 0");
    if (decoder.Opened == 0)
        problems.push_back("the decoder's Opened is 0 while the slot is open");

    // A guard area behind the 256 bytes the host passes shows an overrun.
    constexpr char Pattern = 0x55;
    // 512 bytes, of which the plug-in is told of 256. All are filled with a nonzero pattern first,
    // so a terminator found later must have been written by the plug-in.
    std::array<char, 2 * InfoTextSize> buffer;
    buffer.fill(Pattern);
    Bounded(step, "GetInfoText", [&] { decoder.GetInfoText(&decoder, buffer.data(), InfoTextSize); });
    // Searches only the first half; a terminator beyond the 256 bytes would not count.
    const bool terminated = std::memchr(buffer.data(), 0, InfoTextSize) != nullptr;
    bool overrun = false;
    for (size_t i = InfoTextSize; i < buffer.size(); ++i)
        overrun = overrun || buffer[i] != Pattern;
    // An overrun is named first and alone, since text that ran past its space would often be
    // unterminated there as well.
    if (overrun)
        problems.push_back("GetInfoText wrote past the " + std::to_string(InfoTextSize) + " bytes it was given");
    else if (!terminated)
        problems.push_back("GetInfoText left its text unterminated within " + std::to_string(InfoTextSize) + " bytes");
    // The polling during a run passes no summary and skips this; StatusStep passes one and prints
    // it.
    if (summary != nullptr && format != nullptr) {
        // Ends the text inside its 256 bytes before it is printed, even if the plug-in left it
        // open.
        buffer[InfoTextSize - 1] = '\0';
        *summary = "slot " + std::to_string(slot.Number) + ": length " + std::to_string(length) +
                   ", position " + std::to_string(position) + ", " + std::to_string(format->Rate) +
                   " frames/s; \"" + Printable(buffer.data()) + "\"";
    }
}

int ElapsedMs(Clock::time_point from, Clock::time_point to)
{
    // Part milliseconds are dropped: 1999 microseconds give 1.
    return int(std::chrono::duration_cast<Millis>(to - from).count());
}

// Starts PlayStream on each open slot's worker after SetPosition(target).
// All five positions are set before any run starts, and read back, so that
// instances sharing one position show it.
void StartRuns(std::array<TSlot, SlotCount> &slots, const char *what, const std::function<int32_t(const TSlot &)> &target,
               std::array<std::vector<std::string>, SlotCount> &problems)
{
    // Three separate loops: set all positions, read all back, then start all. If two instances
    // shared one position, the last value set would show up in the earlier slot too, which setting
    // and reading slot by slot would miss.
    for (TSlot &slot : slots) {
        if (!slot.Open)
            continue;
        const std::string step = SlotStep(what, slot);
        SetStep(step);
        Bounded(step, "SetPosition", [&] { slot.Output->SetPosition(slot.Output, target(slot)); });
    }
    for (size_t i = 0; i < slots.size(); ++i) {
        TSlot &slot = slots[i];
        if (!slot.Open)
            continue;
        const std::string step = SlotStep(what, slot);
        SetStep(step);
        const int32_t position = Bounded(step, "GetPosition", [&] { return slot.Output->GetPosition(slot.Output); });
        const int32_t wanted = target(slot);
        // A twentieth of a second either way, 2205 frames at a rate of 44100, for outputs that can
        // only seek to the start of a frame block near the target.
        const int32_t slack = int32_t(slot.Rate / 20);
        if (position < wanted - slack || position > wanted + slack)
            problems[i].push_back("GetPosition is " + std::to_string(position) + " right after SetPosition(" +
                                  std::to_string(wanted) + "), before PlayStream");
    }
    for (TSlot &slot : slots) {
        if (!slot.Open)
            continue;
        const std::string step = SlotStep(what, slot);
        SetStep(step);
        // Refers to the record in Roles, which lives as long as the process, so the worker's job
        // may keep using it after this loop has moved on.
        TPluginRecord &output = *slot.Output;
        const int32_t length = Bounded(step, "GetLength", [&] { return output.GetLength(&output); });
        // PlayStream goes to the worker and not through Bounded, since it is meant to last as long
        // as the stream plays. The length is fetched beforehand and copied into the job.
        slot.Worker.Start([&output, length] { output.PlayStream(&output, 0, length); });
        // While it plays, as a volume or balance change in the window does.
        Bounded(step, "SetVolume", [&] { output.SetVolume(&output, -600, -3000); });
    }
}

// Stops every run still going and waits, bounded, for each to return.
// Returns false when a PlayStream is stuck: nothing more may be done.
bool StopRuns(std::array<TSlot, SlotCount> &slots, const char *what, int timeoutMs, bool paused,
              std::array<bool, SlotCount> &stopped)
{
    // Each slot keeps the time of its own StopStream, as the timeout is counted from there.
    std::array<Clock::time_point, SlotCount> stopAt{};
    for (size_t i = 0; i < slots.size(); ++i) {
        TSlot &slot = slots[i];
        stopped[i] = false;
        if (!slot.Open)
            continue;
        // A run that has already returned is not stopped. Its stopped flag stays false, which
        // tells the callers that it ended by itself.
        if (slot.Worker.Done())
            continue;
        const std::string step = SlotStep(what, slot);
        SetStep(step);
        // Taken before the call, so the time StopStream itself needs counts towards the timeout.
        stopAt[i] = Clock::now();
        Bounded(step, "StopStream", [&] { slot.Output->StopStream(slot.Output); });
        stopped[i] = true;
    }
    bool allReturned = true;
    // Waits only after every StopStream is out. The runs wind down side by side, so with a timeout
    // of 1000 ms, five stuck runs take about one second to find and not five.
    for (size_t i = 0; i < slots.size(); ++i) {
        TSlot &slot = slots[i];
        if (!stopped[i])
            continue;
        if (!slot.Worker.WaitDone(stopAt[i] + Millis(timeoutMs))) {
            Fail(SlotStep(what, slot), std::string("PlayStream did not return within ") + std::to_string(timeoutMs) +
                 " ms of StopStream" + (paused ? " (given while paused)" : ""));
            // The loop goes on, so each stuck slot gets a FAIL line of its own before the caller
            // gives up.
            allReturned = false;
        }
    }
    return allReturned;
}

// Judges a run that returned: by itself (the end of the stream) or after
// StopStream. The host tests ErrorCode after every PlayStream.
void JudgeRunEnd(const std::string &step, TSlot &slot, bool stoppedByUs, std::vector<std::string> &problems)
{
    // Looked at after every kind of ending, since a stopped run must not leave an error behind
    // either.
    const auto errors = ChainErrors(step, slot);
    if (!errors.empty())
        problems.push_back("ErrorCode set after PlayStream: " + Joined(errors));
    // Skipped when an error is set, because the error already explains why the run came back
    // early.
    if (!stoppedByUs && errors.empty()) {
        // Within one second of the end counts as the end. With a length of 441000 and a rate of
        // 44100, position 396900 is accepted and 396899 is reported. The sum is taken in 64 bits
        // so that it cannot overflow.
        const int32_t position = Bounded(step, "GetPosition", [&] { return slot.Output->GetPosition(slot.Output); });
        // Returning early is right only at the end of the stream.
        if (int64_t(position) + int64_t(slot.Rate) < int64_t(slot.Length))
            problems.push_back("PlayStream returned by itself after " +
                               std::to_string(ElapsedMs(slot.Worker.Started, slot.Worker.Ended)) +
                               " ms at frame " + std::to_string(position) + " of " + std::to_string(slot.Length) +
                               ", more than a second before the end");
    }
}

void SleepPolling(std::array<TSlot, SlotCount> &slots, const char *what, int ms,
                  std::array<std::vector<std::string>, SlotCount> &problems)
{
    // Reads status every 100 ms from the window's thread while the workers
    // play, as the player's timer does.
    const auto end = Clock::now() + Millis(ms);
    // With 0 ms no status is read at all; PlayMs of 1 gives that for the first half.
    while (Clock::now() < end) {
        // The last sleep is cut to the time left: 250 ms give readings after about 100, 200 and
        // 250 ms. A negative rest does not sleep.
        std::this_thread::sleep_for(std::min<Clock::duration>(Millis(100), end - Clock::now()));
        for (size_t i = 0; i < slots.size(); ++i) {
            if (!slots[i].Open)
                continue;
            std::vector<std::string> found;
            ReadStatus(SlotStep(what, slots[i]), slots[i], found);
            // One report of each problem is enough.
            for (auto &f : found) {
                // Compares the whole text, so a problem is dropped only if it reads exactly the
                // same. Messages with different numbers, such as two wrong positions, are both
                // kept.
                bool seen = false;
                for (const auto &p : problems[i])
                    seen = seen || p == "while playing: " + f;
                if (!seen)
                    problems[i].push_back("while playing: " + f);
            }
        }
    }
}

// A Play click shortly after a seek sends SetPosition(0) while PlayStream
// runs: the one call of its kind the host makes during a run. The output
// must take it; the position it reports goes back.
void RewindWhilePlaying(std::array<TSlot, SlotCount> &slots, std::array<std::vector<std::string>, SlotCount> &problems)
{
    // How long a position may take to fall after SetPosition(0). Problems go into the caller's
    // lists and become part of the play verdict.
    constexpr int BoundMs = 500;
    std::array<int32_t, SlotCount> before{};
    // True for the slots that were actually sent the rewind; the others are left out of both loops
    // below.
    std::array<bool, SlotCount> watched{};
    for (size_t i = 0; i < slots.size(); ++i) {
        TSlot &slot = slots[i];
        // A run that has ended cannot take the call during a run, which is the case to be tried.
        if (!slot.Open || slot.Worker.Done())
            continue;
        const std::string step = SlotStep("play", slot);
        SetStep(step);
        // Must be read before the rewind, as it is the value the later readings are compared with.
        // At a rate of 44100 the slot is used from frame 4411 on.
        before[i] = Bounded(step, "GetPosition", [&] { return slot.Output->GetPosition(slot.Output); });
        // Too close to 0 to see it go back.
        if (before[i] <= int32_t(slot.Rate / 10))
            continue;
        Bounded(step, "SetPosition", [&] { slot.Output->SetPosition(slot.Output, 0); });
        watched[i] = true;
    }
    const auto end = Clock::now() + Millis(BoundMs);
    std::array<bool, SlotCount> wentBack{};
    for (;;) {
        bool waiting = false;
        for (size_t i = 0; i < slots.size(); ++i) {
            TSlot &slot = slots[i];
            // Drops a slot from the watch once it has gone back or its run has ended, so the loop
            // can finish before the bound.
            if (!watched[i] || wentBack[i] || slot.Worker.Done())
                continue;
            const std::string step = SlotStep("play", slot);
            const int32_t now = Bounded(step, "GetPosition", [&] { return slot.Output->GetPosition(slot.Output); });
            // Any lower position will do. It need not be near 0, because the stream plays on
            // between two readings.
            wentBack[i] = now < before[i];
            waiting = waiting || !wentBack[i];
        }
        if (!waiting || Clock::now() >= end)
            break;
        std::this_thread::sleep_for(Millis(20));
    }
    // Reports only runs still going, since a run that returned had no chance left to show the
    // change.
    for (size_t i = 0; i < slots.size(); ++i)
        if (watched[i] && !wentBack[i] && !slots[i].Worker.Done())
            problems[i].push_back("GetPosition stayed at or above " + std::to_string(before[i]) + " for " +
                                  std::to_string(BoundMs) + " ms after SetPosition(0) during PlayStream");
}

// Starts, polls, rewinds, polls again and stops. The play verdict covers everything up to the
// stop, the stop verdict what StopStream left behind. Returns false only when a run did not come
// back.
bool PlayAndStopStep(std::array<TSlot, SlotCount> &slots, const TOptions &options)
{
    std::array<std::vector<std::string>, SlotCount> problems;
    StartRuns(slots, "play", [](const TSlot &) { return 0; }, problems);
    SleepPolling(slots, "play", options.PlayMs / 2, problems);
    RewindWhilePlaying(slots, problems);
    // What is left of PlayMs after the first half, so the two add up to the full time even when it
    // is odd.
    SleepPolling(slots, "play", options.PlayMs - options.PlayMs / 2, problems);

    std::array<int32_t, SlotCount> heard{};
    std::array<bool, SlotCount> endedEarly{};
    for (size_t i = 0; i < slots.size(); ++i) {
        TSlot &slot = slots[i];
        if (!slot.Open)
            continue;
        // Has to be read before StopRuns, which makes finished and stopped runs look the same to
        // the worker.
        endedEarly[i] = slot.Worker.Done();
        heard[i] = Bounded(SlotStep("play", slot), "GetPosition", [&] { return slot.Output->GetPosition(slot.Output); });
    }
    std::array<bool, SlotCount> stopped{};
    const bool returned = StopRuns(slots, "stop", options.StopTimeoutMs, false, stopped);

    for (size_t i = 0; i < slots.size(); ++i) {
        TSlot &slot = slots[i];
        if (!slot.Open) {
            Skip(SlotStep("play", slot), "the slot did not open");
            continue;
        }
        const std::string step = SlotStep("play", slot);
        SetStep(step);
        // All runs started from 0 and have had PlayMs to move on, so a run still going should by
        // now report a position above 0.
        if (!endedEarly[i] && heard[i] <= 0)
            problems[i].push_back("GetPosition is " + std::to_string(heard[i]) + " after " +
                                  std::to_string(options.PlayMs) + " ms of PlayStream");
        // Runs that were stopped are judged in the loop further down, under the stop step.
        if (endedEarly[i])
            JudgeRunEnd(step, slot, false, problems[i]);
        Verdict(step, problems[i]);
    }
    // Comes after the loop above on purpose: the play verdicts are printed before the run is given
    // up.
    if (!returned)
        return false;
    for (size_t i = 0; i < slots.size(); ++i) {
        TSlot &slot = slots[i];
        // A slot that was not stopped has nothing to say about StopStream and is passed over.
        if (!slot.Open || !stopped[i])
            continue;
        const std::string step = SlotStep("stop", slot);
        SetStep(step);
        std::vector<std::string> found;
        JudgeRunEnd(step, slot, true, found);
        Verdict(step, found);
    }
    return true;
}

// Each slot seeks somewhere else, so instances that share state show it.
int32_t SeekTarget(const TSlot &slot)
{
    // For a length of 800000 the slots 1 to 5 seek to 200000, 300000, 400000, 500000 and 600000.
    // The product needs 64 bits, since a long stream times 6 can exceed an int32_t.
    return int32_t(int64_t(slot.Length) * (slot.Number + 1) / (SlotCount + 3));
}

// Repeats the run from a different place in each slot and stops it while it is paused. Afterwards
// the position must not have dropped below the target.
bool SeekStep(std::array<TSlot, SlotCount> &slots, const TOptions &options)
{
    std::array<std::vector<std::string>, SlotCount> problems;
    StartRuns(slots, "seek", SeekTarget, problems);
    SleepPolling(slots, "seek", options.SeekPlayMs, problems);

    // Pause first: StopStream must end a paused run as well.
    std::array<bool, SlotCount> endedEarly{};
    for (size_t i = 0; i < slots.size(); ++i) {
        TSlot &slot = slots[i];
        if (!slot.Open)
            continue;
        endedEarly[i] = slot.Worker.Done();
        // PauseStream is sent only to runs still going; for one that has returned there is nothing
        // to pause.
        if (!endedEarly[i])
            Bounded(SlotStep("seek", slot), "PauseStream", [&] { slot.Output->PauseStream(slot.Output); });
    }
    // Gives the runs time to come to rest, so StopStream meets a paused stream and not one just
    // about to pause.
    std::this_thread::sleep_for(Millis(100));
    std::array<bool, SlotCount> stopped{};
    const bool returned = StopRuns(slots, "seek", options.StopTimeoutMs, true, stopped);
    // The loop below calls into every open record, which must not happen while one of them is
    // still inside PlayStream.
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
        // The flag tells whether the run was stopped; if not, it must have reached the last second
        // of the stream.
        JudgeRunEnd(step, slot, stopped[i], problems[i]);
        // So that every entry point has been entered once.
        Bounded(step, "ResumeStream", [&] { slot.Output->ResumeStream(slot.Output); });
        // Gives the same value as at the start of the run, as neither the length nor the number of
        // the slot has changed since.
        const int32_t target = SeekTarget(slot);
        const int32_t position = Bounded(step, "GetPosition", [&] { return slot.Output->GetPosition(slot.Output); });
        // A little below the target is tolerated: an output may count a
        // frame being heard from before its ramp.
        const int32_t slack = int32_t(slot.Rate / 20);
        // The lower limit has the slack and the upper one has none: the stream moves on from the
        // target, but cannot pass its end.
        if (position < target - slack || position > slot.Length)
            problems[i].push_back("GetPosition is " + std::to_string(position) + " after SetPosition(" +
                                  std::to_string(target) + ") and a short PlayStream; expected " +
                                  std::to_string(target) + " to " + std::to_string(slot.Length));
        Verdict(step, problems[i]);
    }
    return true;
}

// Runs between the last stop and the close, so it sees streams that are open but idle.
void StatusStep(std::array<TSlot, SlotCount> &slots)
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
        // The same checks as during play, this time with a summary, which is printed as an INFO
        // line if the slot passes.
        ReadStatus(step, slot, problems, &summary);
        if (Verdict(step, problems))
            Info(summary);
    }
}

// Comes last, when no PlayStream is running any more; the steps before it end the process
// otherwise.
void CloseStep(std::array<TSlot, SlotCount> &slots)
{
    for (TSlot &slot : slots) {
        const std::string step = SlotStep("close", slot);
        // Follows what OpenStream returned and not the verdict on it, so every stream that
        // reported success is closed once.
        if (!slot.OpenCalled) {
            Skip(step, "the slot did not open");
            continue;
        }
        SetStep(step);
        Bounded(step, "CloseStream", [&] { slot.Output->CloseStream(slot.Output); });
        std::vector<std::string> problems;
        if (slot.Output->Opened != 0)
            problems.push_back("the output's Opened is still nonzero after CloseStream");
        if (slot.Decoder->Opened != 0)
            problems.push_back("the decoder's Opened is still nonzero after CloseStream");
        // A slot turned down in the open step has its FAIL already. Its close is noted as skipped,
        // so the same fault is not counted twice.
        if (slot.Open)
            Verdict(step, problems);
        else
            Skip(step, "closed only because OpenStream had returned success");
    }
}

bool ParseMs(const char *text, int &out)
{
    const char *end = text + std::strlen(text);
    int value = 0;
    // from_chars takes no leading spaces and no plus sign, and does not depend on the locale.
    const auto [ptr, ec] = std::from_chars(text, end, value);
    // The whole text must be a number, so "100ms" is refused because reading stops at the m. The
    // range is 1 to 600000, ten minutes at most. A refused text leaves out as it was.
    if (ec != std::errc() || ptr != end || value <= 0 || value > 600000)
        return false;
    out = value;
    return true;
}

// The caller picks the stream: standard output when help was asked for, standard error when the
// arguments were wrong.
void Usage(FILE *to)
{
    std::fputs(
        "usage: tonepath-check [options] <plug-in folder> <MPEG audio file>\n"
        "Loads Feeder.tpx, Unpacker.tpx and Speaker.tpx from the folder as the player\n"
        "does and plays the file through five chains at once; prints PASS, FAIL or\n"
        "SKIP per step and exits nonzero when any step fails.\n"
        "  --play-ms N          how long each chain plays before StopStream (1000)\n"
        "  --stop-timeout-ms N  how long PlayStream may take to return after StopStream (1000)\n"
        "  --call-timeout-ms N  how long any other call may take (5000)\n",
        to);
}

} // namespace

// Exits with 0 when no check failed, 1 when one did and 2 when the checks could not be started
// because of the arguments or the paths.
int main(int argc, char **argv)
{
    TOptions options;
    std::vector<std::string> positional;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        // Points at the field an option sets, or is null for anything else, so the three options
        // share one piece of parsing code.
        int *target = arg == "--play-ms"           ? &options.PlayMs
                    : arg == "--stop-timeout-ms"   ? &options.StopTimeoutMs
                    : arg == "--call-timeout-ms"   ? &options.CallTimeoutMs
                                                   : nullptr;
        if (arg == "--help" || arg == "-h") {
            Usage(stdout);
            return 0;
        }
        if (target != nullptr) {
            // Covers both a value that is missing at the end of the line and one that is not a
            // valid number.
            if (i + 1 >= argc || !ParseMs(argv[i + 1], *target)) {
                std::fputs("tonepath-check: ", stderr);
                std::fwrite(arg.data(), 1, arg.size(), stderr);
                std::fputs(" needs a number of milliseconds\n", stderr);
                return 2;
            }
            // Steps over the value, which would otherwise be taken for a path.
            ++i;
            continue;
        }
        // A lone dash is no option and is kept as a path; any other word starting with a dash is
        // refused here, so a mistyped option is not mistaken for a file.
        if (arg.size() > 1 && arg[0] == '-') {
            Usage(stderr);
            return 2;
        }
        positional.emplace_back(arg);
    }
    if (positional.size() != 2) {
        Usage(stderr);
        return 2;
    }

    // Absolute, so that nothing is ever looked up relative to the current
    // folder.
    std::error_code error;
    // The form with an error code does not throw; a path that cannot be made absolute fails the
    // tests below.
    options.Folder = std::filesystem::absolute(positional[0], error).lexically_normal().string();
    options.File = std::filesystem::absolute(positional[1], error).lexically_normal().string();
    // Trailing slashes go, since LoadStep adds one before the file name. The size test keeps "/"
    // itself from becoming empty.
    while (options.Folder.size() > 1 && options.Folder.back() == '/')
        options.Folder.pop_back();
    if (!std::filesystem::is_directory(options.Folder, error)) {
        std::fputs("tonepath-check: not a folder: ", stderr);
        std::fputs(options.Folder.c_str(), stderr);
        std::fputc('\n', stderr);
        return 2;
    }
    if (!std::filesystem::is_regular_file(options.File, error)) {
        std::fputs("tonepath-check: not a file: ", stderr);
        std::fputs(options.File.c_str(), stderr);
        std::fputc('\n', stderr);
        return 2;
    }
    // Has to be set before the first bounded call, which reads it when it arms the watchdog.
    CallTimeoutMs = options.CallTimeoutMs;

    // Installed before the first library is loaded, because its start-up code may already crash
    // inside dlopen.
    InstallCrashHandler();
    // Static, so it lasts as long as the process; its thread starts only here, after the arguments
    // have been accepted.
    static TWatchdog watchdog;
    Watchdog = &watchdog;

    SetPluginFolders({options.Folder});
    // Finish does not return, so each step below can rely on the ones above having succeeded.
    if (!LoadStep(options))
        Finish("the other steps need all three libraries");
    if (!GetInfoStep())
        Finish("the other steps need complete records");

    // Records 1 to 5 of each library are the slots' records; record 0 stays
    // the description record, which nothing calls.
    static std::array<TSlot, SlotCount> slots;
    // Done after GetInfoStep, which zeroes the records and would wipe the links. Slot n takes
    // record n of each library, so every chain has records of its own.
    for (int i = 0; i < SlotCount; ++i) {
        TSlot &slot = slots[size_t(i)];
        slot.Number = i + 1;
        slot.Reader = &Roles[0].Records[size_t(i + 1)];
        slot.Decoder = &Roles[1].Records[size_t(i + 1)];
        slot.Output = &Roles[2].Records[size_t(i + 1)];
        slot.Reader->ReaderOption = ReaderOption;
        // A bare pointer into options.File; the string is not changed after this point and main
        // does not return while the chains exist.
        slot.Reader->FileName = options.File.c_str();
        // The links run from the output back to the reader, the way data is fetched. The output
        // has no file name, as its input is the decoder.
        slot.Decoder->Source = slot.Reader;
        slot.Output->Source = slot.Decoder;
        slot.Output->FileName = nullptr;
    }

    OpenStep(slots, options.File);
    // On a stuck run the process ends without closing, joining or unloading, all of which could
    // wait for the stuck thread or pull its code away.
    if (!PlayAndStopStep(slots, options))
        Finish("gave up: a PlayStream is still running, so nothing can be closed");
    if (!SeekStep(slots, options))
        Finish("gave up: a PlayStream is still running, so nothing can be closed");
    StatusStep(slots);
    CloseStep(slots);

    // Joins the workers while the libraries are still loaded. Each of them is idle here, so no
    // join has to wait for a run.
    for (TSlot &slot : slots)
        slot.Worker.Quit();
    // Last loaded goes first, so the output is unloaded before the decoder and the reader it draws
    // on.
    for (auto it = Roles.rbegin(); it != Roles.rend(); ++it)
        FreePlugin(it->Library);
    Finish();
}
