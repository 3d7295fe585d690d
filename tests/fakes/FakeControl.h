#pragma once

// The control of the fake plug-ins. A test executable that links
// fake_control exports QuintuneFakeControl(); each fake library finds it at
// run time and then takes its script from it and logs every call into it,
// so that one log holds the calls of all three libraries in order. In a
// program without it the family keeps a control of its own, configured
// from the environment (see FakePlugin.cpp).

#include <tonepath/plugin.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

struct TFakeScript {
    int32_t OpenResult = 1;       // this record's part in the chain's OpenStream
    intptr_t OpenErrorCode = 0;   // set on this record by a failing open
    intptr_t PlayErrorCode = 0;   // set on this record when a PlayStream ends
    std::string ErrorText = "Fake error";
    std::string InfoText = "Fake stream";
    int32_t Length = 1000;
    uint32_t Rate = 100;
    int PlayMillis = -1;          // -1: PlayStream runs until StopStream
    // An output that keeps every rule of the header but the family's latch:
    // a StopStream that comes while no PlayStream listens is dropped.
    bool LatchesStop = true;
    int PlayStartMillis = 0;      // PlayStream's time to start listening (a device opening)
    // PlayStream plays Length frames at Rate in real time, the position
    // moving on unless paused, and returns at the end or at a stop; a seek
    // lands within the stream.
    bool RealTime = false;
    uint32_t SampleRate = 0;      // the format record's PCM rate
    bool NeedsFile = false;       // the reader opens only a FileName that names a file
    // One way in which this record breaks the contract, by its name in
    // FakePlugin.cpp; "" keeps it.
    std::string Fault;
};

// A GetInfo that breaks its record: Field is "Name" or an entry point's
// name, which it leaves null; or one of the faults of GetInfo itself in
// FakePlugin.cpp ("past-the-record", "unterminated-name",
// "name-at-page-end"). Counted per role from the last Reset, GetInfo's
// calls from the FromCall-th on do so (1: the description record already).
struct TGetInfoFault {
    std::string Role;
    std::string Field;
    int FromCall = 1;
};

struct TFakeCall {
    std::string Role;             // "reader", "decoder", "output"
    std::string Entry;            // "OpenStream", ... "GetInfo", "Unload"
    const TPluginRecord *Record = nullptr;
    std::thread::id Thread;
    int32_t Arg1 = 0;
    int32_t Arg2 = 0;             // PlayStreamEnd: Arg1 is 1 when a stop ended the run
};

// Per-record run-time state of a fake instance.
struct TFakeInstance {
    std::mutex Lock;
    std::condition_variable Changed;
    bool Stop = false;
    bool Paused = false;
    bool InPlay = false;
    int32_t Position = 0;
    int32_t RunStart = 0;         // where the sound now heard began
    TPluginFormat Format{2, 16, 0, 0};
};

class TFakeControl {
public:
    // The script of one record for the test to change, held under the
    // scripts' lock until the edit goes: workers read scripts while tests
    // change them. Records without a script start from Default. Keep an
    // edit to a statement or a block of its own: a fake that reads its
    // script waits while the edit lives.
    class TScriptEdit {
    public:
        TScriptEdit(std::unique_lock<std::mutex> guard, TFakeScript &script) : Guard(std::move(guard)), Script(&script) {}
        TFakeScript *operator->() const { return Script; }
        TFakeScript &operator*() const { return *Script; }

    private:
        std::unique_lock<std::mutex> Guard;
        TFakeScript *Script;
    };

    TScriptEdit Script(const TPluginRecord *record)
    {
        std::unique_lock guard(ScriptLock);
        TFakeScript &script = ScriptOf(record);
        return TScriptEdit(std::move(guard), script);
    }

    // What a fake reads.
    TFakeScript ScriptCopy(const TPluginRecord *record)
    {
        std::lock_guard guard(ScriptLock);
        return ScriptOf(record);
    }

    // The record's error text, for GetErrorText: a copy that stays valid
    // and unchanged whatever the test scripts next.
    const char *ErrorText(const TPluginRecord *record)
    {
        std::lock_guard guard(ScriptLock);
        std::deque<std::string> &texts = ErrorTexts[record];
        const std::string &text = ScriptOf(record).ErrorText;
        if (texts.empty() || texts.back() != text)
            texts.push_back(text);
        return texts.back().c_str();
    }

    TFakeInstance &Instance(const TPluginRecord *record)
    {
        std::lock_guard guard(Lock);
        return Instances[record];
    }

    void Log(TFakeCall call)
    {
        if (!Records)
            return;
        std::lock_guard guard(Lock);
        Calls.push_back(std::move(call));
        CallLogged.notify_all();
    }

    std::vector<TFakeCall> TakeCalls()
    {
        std::lock_guard guard(Lock);
        std::vector<TFakeCall> calls;
        calls.swap(Calls);
        return calls;
    }

    std::vector<TFakeCall> PeekCalls()
    {
        std::lock_guard guard(Lock);
        return Calls;
    }

    // Waits until a call of that entry point has been logged for record.
    bool WaitForCall(const std::string &entry, const TPluginRecord *record,
                     std::chrono::milliseconds timeout = std::chrono::seconds(5))
    {
        std::unique_lock guard(Lock);
        return CallLogged.wait_for(guard, timeout, [&] {
            for (const auto &call : Calls)
                if (call.Entry == entry && (record == nullptr || call.Record == record))
                    return true;
            return false;
        });
    }

    // Waits until at least count calls are in the log.
    bool WaitForCount(size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(5))
    {
        std::unique_lock guard(Lock);
        return CallLogged.wait_for(guard, timeout, [&] { return Calls.size() >= count; });
    }

    void SetGetInfoFault(TGetInfoFault fault)
    {
        std::lock_guard guard(Lock);
        Fault = std::move(fault);
    }

    // Called by each GetInfo: the field that this call leaves null, or "".
    std::string GetInfoLeavesNull(const std::string &role)
    {
        std::lock_guard guard(Lock);
        const int call = ++GetInfoCalls[role];
        return role == Fault.Role && call >= Fault.FromCall ? Fault.Field : std::string();
    }

    void Reset()
    {
        std::scoped_lock guard(Lock, ScriptLock);
        Fault = {};
        GetInfoCalls.clear();
        Scripts.clear();
        ErrorTexts.clear();
        Instances.clear();
        Calls.clear();
        Default = TFakeScript{};
    }

    TFakeScript Default;
    // Whether Log keeps the calls: not for a program that never reads them.
    bool Records = true;

private:
    TFakeScript &ScriptOf(const TPluginRecord *record)
    {
        auto found = Scripts.find(record);
        if (found == Scripts.end())
            found = Scripts.emplace(record, Default).first;
        return found->second;
    }

    std::mutex ScriptLock; // Scripts, ErrorTexts
    std::map<const TPluginRecord *, TFakeScript> Scripts;
    std::map<const TPluginRecord *, std::deque<std::string>> ErrorTexts;
    std::mutex Lock;
    std::condition_variable CallLogged;
    std::map<const TPluginRecord *, TFakeInstance> Instances;
    std::vector<TFakeCall> Calls;
    TGetInfoFault Fault;
    std::map<std::string, int> GetInfoCalls;
};

extern "C" TFakeControl *QuintuneFakeControl();
