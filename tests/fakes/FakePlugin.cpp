// A scripted stand-in for one plug-in role, built once per role under the
// real file names. Behaviour comes from the test's TFakeControl; without
// one (a program that does not export it) the fake plays silence for the
// default length.

#include "fakes/FakeControl.h"

#include <dlfcn.h>

#include <cstring>

#ifndef FAKE_ROLE
#error "FAKE_ROLE must name the role"
#endif

namespace {

TFakeControl *Control()
{
    using TLookup = TFakeControl *(*)();
    static const auto lookup = reinterpret_cast<TLookup>(dlsym(RTLD_DEFAULT, "QuintuneFakeControl"));
    static TFakeControl fallback;
    return lookup ? lookup() : &fallback;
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

int32_t TP_CALL OpenStream(TPluginRecord *self)
{
    Log("OpenStream", self);
    bool ok = true;
    ForChain(self, [&](TPluginRecord *record) {
        const TFakeScript script = Control()->ScriptCopy(record);
        if (script.OpenResult == 0) {
            ok = false;
            if (script.OpenErrorCode != 0)
                record->ErrorCode = script.OpenErrorCode;
        }
    });
    ForChain(self, [&](TPluginRecord *record) { record->Opened = ok ? 1 : 0; });
    if (ok) {
        TFakeInstance &instance = Control()->Instance(self);
        std::lock_guard guard(instance.Lock);
        instance.Position = 0;
        instance.Format.Rate = Control()->ScriptCopy(self).Rate;
    }
    return ok ? 1 : 0;
}

void TP_CALL CloseStream(TPluginRecord *self)
{
    Log("CloseStream", self);
    ForChain(self, [](TPluginRecord *record) { record->Opened = 0; });
}

const TPluginFormat *TP_CALL GetFormat(TPluginRecord *self)
{
    Log("GetFormat", self);
    TFakeInstance &instance = Control()->Instance(self);
    std::lock_guard guard(instance.Lock);
    instance.Format.Rate = Control()->ScriptCopy(self).Rate;
    return &instance.Format;
}

void TP_CALL GetInfoText(TPluginRecord *self, char *buffer, int32_t size)
{
    Log("GetInfoText", self, size);
    const std::string text = Control()->ScriptCopy(self).InfoText;
    // Deliberately fills the whole buffer without a terminator when the
    // script's text is longer: the host must cope.
    std::memcpy(buffer, text.data(), std::min<size_t>(text.size() + 1, size_t(size)));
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
    TFakeInstance &instance = Control()->Instance(self);
    std::lock_guard guard(instance.Lock);
    return instance.Position;
}

void TP_CALL SetPosition(TPluginRecord *self, int32_t position)
{
    Log("SetPosition", self, position);
    TFakeInstance &instance = Control()->Instance(self);
    std::lock_guard guard(instance.Lock);
    instance.Position = position;
    // A stop that came before this run began belongs to the previous run.
    if (!instance.InPlay)
        instance.Stop = false;
}

void TP_CALL PauseStream(TPluginRecord *self)
{
    Log("PauseStream", self);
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
}

void TP_CALL StopStream(TPluginRecord *self)
{
    Log("StopStream", self);
    const bool latches = Control()->ScriptCopy(self).LatchesStop;
    TFakeInstance &instance = Control()->Instance(self);
    std::lock_guard guard(instance.Lock);
    if (!latches && !instance.InPlay)
        return;
    instance.Stop = true;
    instance.Changed.notify_all();
}

void TP_CALL PlayStream(TPluginRecord *self, int32_t zero, int32_t length)
{
    Log("PlayStream", self, zero, length);
    const TFakeScript script = Control()->ScriptCopy(self);
    TFakeInstance &instance = Control()->Instance(self);
    if (script.PlayStartMillis > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(script.PlayStartMillis));
    bool stopped = false;
    {
        std::unique_lock guard(instance.Lock);
        instance.InPlay = true;
        if (self->Opened != 0) {
            auto stopGiven = [&] { return instance.Stop; };
            if (script.PlayMillis < 0)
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
    Log("PlayStreamEnd", self, stopped ? 1 : 0);
}

[[gnu::destructor]] void Unloaded()
{
    Control()->Log({FAKE_ROLE, "Unload", nullptr, std::this_thread::get_id(), 0, 0});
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
}
