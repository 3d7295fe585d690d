// A stand-in for one plug-in role, built once per role under the real file
// names against nothing but the interface header. Each record follows its
// script (TFakeScript), from the test's TFakeControl where the executable
// exports one. A program of its own, such as the checker, gets a family
// that keeps the contract: silence, 20 s at 8000 Hz, played in real time,
// and the environment setting FAKE_FAULT=<fault> breaks it in one way:
//
//   reader   null-name (GetInfo), open-fails
//   decoder  null-entry (GetInfo leaves SetPosition null)
//   output   past-the-record (GetInfo writes nine words behind the
//            record), unterminated-name (GetInfo's Name runs up to an
//            unmapped page without a terminator), stop-late (PlayStream
//            returns 300 ms after the stop),
//            hang-open, open-not-opened, close-leaves-opened, play-error,
//            crash-in-thread (a thread of its own that blocks every signal
//            crashes while PlayStream runs), hang-play (PlayStream returns
//            only once a test scripts another fault: never, in a program
//            of its own)
//   any      zero-rate, no-position, late (heard two seconds after it is
//            played), ignore-seek, ignore-seek-playing,
//            late-ignore-seek-playing, pause-ignored, ignore-stop,
//            ignore-stop-paused, shared-state (the position in a static),
//            shared-stop (a stop of one record ends every record's run),
//            unterminated-info, info-overrun
//
// A test sets the same names in a record's script.

#include "fakes/FakeControl.h"

#include <dlfcn.h>
#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string_view>

#ifndef FAKE_ROLE
#error "FAKE_ROLE must name the role"
#endif

namespace {

constexpr std::string_view Role = FAKE_ROLE;

TFakeControl *TestControl()
{
    using TLookup = TFakeControl *(*)();
    static const auto lookup = reinterpret_cast<TLookup>(dlsym(RTLD_DEFAULT, "QuintuneFakeControl"));
    return lookup ? lookup() : nullptr;
}

// The family's own control, for a program that does not script it.
struct TOwnControl : TFakeControl {
    TOwnControl()
    {
        Records = false;
        Default.Rate = 8000;
        Default.SampleRate = 8000;
        Default.Length = 20 * 8000;
        Default.RealTime = true;
        Default.NeedsFile = true;
        Default.InfoText = "Fake silence, 8000 Hz, stereo";
        Default.ErrorText = "the fake was told to fail";
        const char *fault = std::getenv("FAKE_FAULT");
        Default.Fault = fault != nullptr ? fault : "";
        if (Default.Fault == "null-name")
            SetGetInfoFault({"reader", "Name", 1});
        else if (Default.Fault == "null-entry")
            SetGetInfoFault({"decoder", "SetPosition", 1});
        else if (Default.Fault == "past-the-record" || Default.Fault == "unterminated-name")
            SetGetInfoFault({"output", Default.Fault, 1});
    }
};

TFakeControl *Control()
{
    if (TFakeControl *test = TestControl())
        return test;
    static TOwnControl own;
    return &own;
}

void Log(const char *entry, const TPluginRecord *record, int32_t arg1 = 0, int32_t arg2 = 0)
{
    Control()->Log({FAKE_ROLE, entry, record, std::this_thread::get_id(), arg1, arg2});
}

// The chain below and including an output record: output, decoder, reader.
template <typename F>
void ForChain(TPluginRecord *self, F f)
{
    for (TPluginRecord *record = self; record != nullptr; record = record->Source)
        f(record);
}

// The "late" faults: what is heard trails what was played by two seconds,
// as behind a sound server that reports that much latency.
bool Late(const TFakeScript &script)
{
    return script.Fault == "late" || script.Fault == "late-ignore-seek-playing";
}

// What the "shared-state" fault keeps in a static, against the rules.
std::atomic<int32_t> SharedPosition{0};
// What the "shared-stop" fault keeps in a static: one stop ends every run.
std::atomic<bool> SharedStop{false};

int32_t LoadPosition(const TFakeScript &script, const TFakeInstance &instance)
{
    return script.Fault == "shared-state" ? SharedPosition.load() : instance.Position;
}

void StorePosition(const TFakeScript &script, TFakeInstance &instance, int32_t position)
{
    if (script.Fault == "shared-state")
        SharedPosition = position;
    else
        instance.Position = position;
}

int32_t TP_CALL OpenStream(TPluginRecord *self)
{
    Log("OpenStream", self);
    const TFakeScript own = Control()->ScriptCopy(self);
    if (Role == "output" && own.Fault == "hang-open")
        for (;;)
            std::this_thread::sleep_for(std::chrono::seconds(1));
    bool ok = true;
    ForChain(self, [&](TPluginRecord *record) {
        // Each OpenStream clears its own ErrorCode first.
        record->ErrorCode = 0;
        const TFakeScript script = Control()->ScriptCopy(record);
        struct stat info;
        const bool reader = record->Source == nullptr;
        const bool noFile = reader && script.NeedsFile && (record->FileName == nullptr || stat(record->FileName, &info) != 0);
        if (noFile || (reader && script.Fault == "open-fails")) {
            ok = false;
            record->ErrorCode = 1;
        } else if (script.OpenResult == 0) {
            ok = false;
            if (script.OpenErrorCode != 0)
                record->ErrorCode = script.OpenErrorCode;
        }
    });
    ForChain(self, [&](TPluginRecord *record) { record->Opened = ok ? 1 : 0; });
    if (!ok)
        return 0;
    {
        TFakeInstance &instance = Control()->Instance(self);
        std::lock_guard guard(instance.Lock);
        instance.Position = 0;
        instance.RunStart = 0;
        instance.Paused = false;
        instance.Format.Rate = own.Rate;
        instance.Format.SampleRate = own.SampleRate;
    }
    if (Role == "output" && own.Fault == "open-not-opened")
        self->Opened = 0;
    return 1;
}

void TP_CALL CloseStream(TPluginRecord *self)
{
    Log("CloseStream", self);
    const bool leavesOpened = Role == "output" && Control()->ScriptCopy(self).Fault == "close-leaves-opened";
    ForChain(self, [&](TPluginRecord *record) {
        if (!(record == self && leavesOpened))
            record->Opened = 0;
    });
}

const TPluginFormat *TP_CALL GetFormat(TPluginRecord *self)
{
    Log("GetFormat", self);
    const TFakeScript script = Control()->ScriptCopy(self);
    TFakeInstance &instance = Control()->Instance(self);
    std::lock_guard guard(instance.Lock);
    instance.Format.Rate = script.Fault == "zero-rate" ? 0 : script.Rate;
    instance.Format.SampleRate = script.SampleRate;
    return &instance.Format;
}

void TP_CALL GetInfoText(TPluginRecord *self, char *buffer, int32_t size)
{
    Log("GetInfoText", self, size);
    if (size <= 0)
        return;
    const TFakeScript script = Control()->ScriptCopy(self);
    if (script.Fault == "unterminated-info") {
        std::memset(buffer, 'x', size_t(size));
        return;
    }
    if (script.Fault == "info-overrun") {
        std::memset(buffer, 'x', size_t(size) + 40);
        buffer[size + 39] = '\0';
        return;
    }
    // Deliberately fills the whole buffer without a terminator when the
    // script's text is longer: the host must cope.
    std::memcpy(buffer, script.InfoText.data(), std::min<size_t>(script.InfoText.size() + 1, size_t(size)));
}

const char *TP_CALL GetErrorText(TPluginRecord *self)
{
    Log("GetErrorText", self);
    return Control()->ErrorText(self);
}

void TP_CALL SetVolume(TPluginRecord *self, int32_t volume, int32_t balance)
{
    Log("SetVolume", self, volume, balance);
}

int32_t TP_CALL GetLength(TPluginRecord *self)
{
    Log("GetLength", self);
    return Control()->ScriptCopy(self).Length;
}

int32_t TP_CALL GetPosition(TPluginRecord *self)
{
    Log("GetPosition", self);
    const TFakeScript script = Control()->ScriptCopy(self);
    if (script.Fault == "no-position")
        return 0;
    TFakeInstance &instance = Control()->Instance(self);
    std::lock_guard guard(instance.Lock);
    const int32_t position = LoadPosition(script, instance);
    return Late(script) ? std::max(instance.RunStart, position - 2 * int32_t(script.Rate)) : position;
}

void TP_CALL SetPosition(TPluginRecord *self, int32_t position)
{
    Log("SetPosition", self, position);
    const TFakeScript script = Control()->ScriptCopy(self);
    TFakeInstance &instance = Control()->Instance(self);
    std::lock_guard guard(instance.Lock);
    const bool ignored = script.Fault == "ignore-seek"
                         || ((script.Fault == "ignore-seek-playing" || script.Fault == "late-ignore-seek-playing")
                             && instance.InPlay);
    if (!ignored) {
        StorePosition(script, instance, script.RealTime ? std::clamp(position, 0, script.Length) : position);
        instance.RunStart = LoadPosition(script, instance);
    }
    // A stop that came before this run began belongs to the previous run.
    if (!instance.InPlay) {
        instance.Stop = false;
        SharedStop = false;
    }
}

void TP_CALL PauseStream(TPluginRecord *self)
{
    Log("PauseStream", self);
    if (Control()->ScriptCopy(self).Fault == "pause-ignored")
        return;
    TFakeInstance &instance = Control()->Instance(self);
    std::lock_guard guard(instance.Lock);
    instance.Paused = true;
}

void TP_CALL ResumeStream(TPluginRecord *self)
{
    Log("ResumeStream", self);
    TFakeInstance &instance = Control()->Instance(self);
    std::lock_guard guard(instance.Lock);
    instance.Paused = false;
    instance.Changed.notify_all();
}

void TP_CALL StopStream(TPluginRecord *self)
{
    Log("StopStream", self);
    const TFakeScript script = Control()->ScriptCopy(self);
    if (script.Fault == "shared-stop")
        SharedStop = true;
    const bool latches = script.LatchesStop;
    TFakeInstance &instance = Control()->Instance(self);
    std::lock_guard guard(instance.Lock);
    if (!latches && !instance.InPlay)
        return;
    instance.Stop = true;
    instance.Changed.notify_all();
}

// A thread of the plug-in's own that blocks every signal, as a sound
// library's main loop does, then crashes: no handler in the process can
// run for it.
void CrashInAThread()
{
    std::thread([] {
        sigset_t all;
        sigfillset(&all);
        pthread_sigmask(SIG_BLOCK, &all, nullptr);
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        // Not null, which a sanitizer would report in time: an address that
        // is simply not mapped.
        volatile int *volatile unmapped = reinterpret_cast<volatile int *>(uintptr_t(16));
        *unmapped = 1;
    }).detach();
}

// Silence in real time: ten milliseconds of position a tick. A stop that
// the fault ignores is honoured once the test scripts another fault.
bool PlayInRealTime(const TPluginRecord *self, const TFakeScript &script, TFakeInstance &instance,
                    std::unique_lock<std::mutex> &guard)
{
    constexpr auto Tick = std::chrono::milliseconds(10);
    for (;;) {
        const std::string fault = Control()->ScriptCopy(self).Fault;
        const bool stopHonoured = fault != "ignore-stop" && !(fault == "ignore-stop-paused" && instance.Paused);
        if ((instance.Stop || (fault == "shared-stop" && SharedStop)) && stopHonoured) {
            // An output that takes its time to wind down, as one that
            // drains its device's buffer before it returns.
            if (fault == "stop-late") {
                guard.unlock();
                std::this_thread::sleep_for(std::chrono::milliseconds(300));
                guard.lock();
            }
            return true;
        }
        const int32_t position = LoadPosition(script, instance);
        if (position >= script.Length)
            return false;
        if (!instance.Paused)
            StorePosition(script, instance, std::min(script.Length, position + int32_t(script.Rate / 100)));
        instance.Changed.wait_for(guard, Tick);
    }
}

void TP_CALL PlayStream(TPluginRecord *self, int32_t zero, int32_t length)
{
    Log("PlayStream", self, zero, length);
    const TFakeScript script = Control()->ScriptCopy(self);
    TFakeInstance &instance = Control()->Instance(self);
    if (Role == "output" && script.Fault == "hang-play") {
        while (Control()->ScriptCopy(self).Fault == "hang-play")
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        Log("PlayStreamEnd", self, 0);
        return;
    }
    if (script.PlayStartMillis > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(script.PlayStartMillis));
    if (self->Opened != 0 && script.Fault == "crash-in-thread")
        CrashInAThread();
    bool stopped = false;
    {
        std::unique_lock guard(instance.Lock);
        instance.InPlay = true;
        instance.RunStart = LoadPosition(script, instance);
        if (self->Opened != 0) {
            auto stopGiven = [&] { return instance.Stop; };
            if (script.RealTime)
                PlayInRealTime(self, script, instance, guard);
            else if (script.PlayMillis < 0)
                instance.Changed.wait(guard, stopGiven);
            else
                instance.Changed.wait_for(guard, std::chrono::milliseconds(script.PlayMillis), stopGiven);
        }
        stopped = instance.Stop;
        instance.InPlay = false;
        instance.Stop = false;
    }
    ForChain(self, [](TPluginRecord *record) {
        const intptr_t code = Control()->ScriptCopy(record).PlayErrorCode;
        if (code != 0)
            record->ErrorCode = code;
    });
    if (Role == "output" && script.Fault == "play-error")
        self->ErrorCode = 2;
    Log("PlayStreamEnd", self, stopped ? 1 : 0);
}

// A GetInfo written for a longer record: nine words more than the 31.
void WritePastTheRecord(TPluginRecord *record)
{
    volatile TPluginWord *words = reinterpret_cast<volatile TPluginWord *>(record);
    for (size_t i = sizeof(TPluginRecord) / sizeof(TPluginWord), end = i + 9; i < end; ++i)
        words[i] = TPluginWord(i);
}

// The end of a page of 'x' whose next page is unmapped for good, so that
// a text placed there runs up to a page nobody may read. Never unmapped:
// the name must stay valid while the library is loaded.
char *EndBeforeAHole()
{
    const size_t size = size_t(sysconf(_SC_PAGESIZE));
    void *pages = mmap(nullptr, 2 * size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (pages == MAP_FAILED)
        std::abort();
    char *first = static_cast<char *>(pages);
    std::memset(first, 'x', size);
    if (mprotect(first + size, size, PROT_NONE) != 0)
        std::abort();
    return first + size;
}

// 64 bytes of 'x' and then the hole.
const char *UnterminatedName()
{
    static const char *const name = EndBeforeAHole() - 64;
    return name;
}

// A name whose terminator is the last byte before the hole.
const char *NameAtPageEnd()
{
    static const char *const name = [] {
        constexpr std::string_view text = "Fake " FAKE_ROLE " at a page's end";
        char *at = EndBeforeAHole() - text.size() - 1;
        std::memcpy(at, text.data(), text.size());
        at[text.size()] = '\0';
        return at;
    }();
    return name;
}

// Breaks the record as the GetInfo fault named by fault does, if it names one.
void BreakRecord(TPluginRecord *record, const std::string &fault)
{
    if (fault == "past-the-record")
        WritePastTheRecord(record);
    else if (fault == "unterminated-name")
        record->Name = UnterminatedName();
    else if (fault == "name-at-page-end")
        record->Name = NameAtPageEnd();
}

[[gnu::destructor]] void Unloaded()
{
    // Only a test's control outlives the library to read this.
    if (TFakeControl *test = TestControl())
        test->Log({FAKE_ROLE, "Unload", nullptr, std::this_thread::get_id(), 0, 0});
}

} // namespace

extern "C" TP_EXPORT void TP_CALL GetInfo(TPluginRecord *record)
{
    Log("GetInfo", record);
    static const char *const name = "Fake " FAKE_ROLE;
    record->Name = name;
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

    const std::string null = Control()->GetInfoLeavesNull(FAKE_ROLE);
    const struct {
        const char *field;
        void (*clear)(TPluginRecord *);
    } fields[] = {
        {"Name", [](TPluginRecord *r) { r->Name = nullptr; }},
        {"OpenStream", [](TPluginRecord *r) { r->OpenStream = nullptr; }},
        {"CloseStream", [](TPluginRecord *r) { r->CloseStream = nullptr; }},
        {"GetFormat", [](TPluginRecord *r) { r->GetFormat = nullptr; }},
        {"GetInfoText", [](TPluginRecord *r) { r->GetInfoText = nullptr; }},
        {"GetErrorText", [](TPluginRecord *r) { r->GetErrorText = nullptr; }},
        {"SetVolume", [](TPluginRecord *r) { r->SetVolume = nullptr; }},
        {"GetLength", [](TPluginRecord *r) { r->GetLength = nullptr; }},
        {"GetPosition", [](TPluginRecord *r) { r->GetPosition = nullptr; }},
        {"SetPosition", [](TPluginRecord *r) { r->SetPosition = nullptr; }},
        {"PauseStream", [](TPluginRecord *r) { r->PauseStream = nullptr; }},
        {"ResumeStream", [](TPluginRecord *r) { r->ResumeStream = nullptr; }},
        {"StopStream", [](TPluginRecord *r) { r->StopStream = nullptr; }},
        {"PlayStream", [](TPluginRecord *r) { r->PlayStream = nullptr; }},
    };
    for (const auto &field : fields)
        if (null == field.field)
            field.clear(record);
    BreakRecord(record, null);
}
