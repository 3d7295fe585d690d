#include "slot/PlaybackSlot.h"

#include "plugin/Plugins.h"
#include "slot/SlotControl.h"

#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <system_error>

namespace {

// "One step above normal". Raising a thread's priority needs a privilege
// that an ordinary user lacks; playback works without it.
void RaisePriority()
{
    const int tid = static_cast<int>(gettid());
    errno = 0;
    const int nice = getpriority(PRIO_PROCESS, tid);
    if (errno == 0)
        setpriority(PRIO_PROCESS, tid, nice - 1);
}

const char *OrEmpty(const char *text)
{
    return text != nullptr ? text : "";
}

} // namespace

std::thread StartThread(std::function<void()> routine)
{
    return std::thread(std::move(routine));
}

TPlaybackSlot *CreateSlot(TSlotUi &ui, const TThreadStarter &startThread)
{
    auto *slot = new TPlaybackSlot;
    slot->Ui = &ui;
    const struct {
        const TPluginLibrary &library;
        TGuardedRecord &block;
        const char *fileName;
    } records[] = {
        {ReaderLib, slot->Reader, ReaderFileName},
        {DecoderLib, slot->Decoder, DecoderFileName},
        {OutputLib, slot->Output, OutputFileName},
    };
    for (const auto &filled : records) {
        if (const char *refused = FillRecord(filled.library, filled.block)) {
            delete slot;
            ReportLoadFailure(ui, filled.fileName, refused);
            return nullptr;
        }
    }

    slot->Output.Source = &slot->Decoder;
    slot->Decoder.Source = &slot->Reader;
    slot->Reader.ReaderOption = ReaderOptionValue;
    slot->Output.FileName = nullptr;
    slot->Paused = false;
    slot->Playing = false;
    slot->Terminating = false;

    try {
        slot->Thread = startThread([slot] { SlotWorker(slot); });
    } catch (const std::system_error &) {
        delete slot;
        throw TSlotError("Can't create thread");
    }
    slot->ThreadId = slot->Thread.get_id();
    return slot;
}

void SlotWorker(TPlaybackSlot *slot)
{
    RaisePriority();
    for (;;) {
        slot->WakeSignal.Park();
        if (slot->Terminating || slot->Abandoned)
            return;
        if (slot->Playing) {
            const int32_t length = slot->Output.GetLength(&slot->Output);
            slot->Output.PlayStream(&slot->Output, 0, length);
            slot->RunReturned = true;
            // Given up while it played: nobody waits for this run any more,
            // and the user was told that the slot is closed.
            if (slot->Abandoned)
                return;
            ReportSlotError(slot);
        }
        slot->Playing = false;
        slot->Ui->Notify();
    }
}

std::string ErrorTextWithPath(const char *reason, const char *path)
{
    // The path is what the user needs to see whole, so a long reason gives
    // way to it; only a path that alone overflows the text is cut. Composed
    // by hand: the plug-in's text is never part of a format.
    constexpr size_t Room = ErrorTextSize - 1;
    const std::string tail = std::string(" (") + OrEmpty(path) + ")";
    const char *text = OrEmpty(reason);
    const std::string_view why(text, strnlen(text, Room));
    if (tail.size() >= Room)
        return tail.substr(0, Room);
    return std::string(why.substr(0, Room - tail.size())) + tail;
}

std::string BoundedErrorText(const char *reason)
{
    const char *text = OrEmpty(reason);
    return std::string(text, strnlen(text, ErrorTextSize - 1));
}

std::string GiveUpText(const char *outputName)
{
    const std::string_view tail = " does not stop playing; the slot is closed";
    const char *name = OrEmpty(outputName);
    return std::string(name, strnlen(name, ErrorTextSize - 1 - tail.size())) + std::string(tail);
}

// Captioned with the names copied at load: a slot's records are never
// asked for theirs.
void ReportSlotError(TPlaybackSlot *slot)
{
    TPluginRecord &reader = slot->Reader;
    TPluginRecord &decoder = slot->Decoder;
    TPluginRecord &output = slot->Output;
    if (reader.ErrorCode != 0) {
        const std::string text = ErrorTextWithPath(reader.GetErrorText(&reader), reader.FileName);
        slot->Ui->ShowMessage(text, ReaderLib.Name, TMessageIcon::Error);
    } else if (decoder.ErrorCode != 0) {
        // Which file the decoder refused: with several opened at once the
        // text alone would not say.
        const std::string text = ErrorTextWithPath(decoder.GetErrorText(&decoder), reader.FileName);
        slot->Ui->ShowMessage(text, DecoderLib.Name, TMessageIcon::Error);
    } else if (output.ErrorCode != 0) {
        slot->Ui->ShowMessage(BoundedErrorText(output.GetErrorText(&output)), OutputLib.Name,
                              TMessageIcon::Error);
    }
}

bool DestroySlot(TPlaybackSlot *slot)
{
    TSlotUi &ui = *slot->Ui;
    if (slot->Abandoned)
        return false;
    if (slot->Output.Opened != 0) {
        slot->Output.StopStream(&slot->Output);
        if (!WaitForRunEnd(slot))
            return false;
    } else {
        // Also without an open stream: a run on an output whose open failed
        // silently may still be reporting, and its box must be served
        // before the join, or the two threads would wait for each other.
        ui.WaitUntil([slot] { return !slot->Playing; });
    }
    slot->Terminating = true;
    slot->WakeSignal.Wake();
    slot->Thread.join();
    if (slot->Output.Opened != 0)
        slot->Output.CloseStream(&slot->Output);
    delete slot;
    return true;
}
