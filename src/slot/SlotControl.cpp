#include "slot/SlotControl.h"

#include "plugin/Plugins.h"

#include <algorithm>
#include <cstring>

namespace {

using TClock = std::chrono::steady_clock;

// The output's PlayStream did not return after a stop: the window and the
// other slots go on without this one. The box is shown from inside the
// wait, so that the window counts as busy while it is open.
void Abandon(TPlaybackSlot *slot)
{
    slot->Abandoned = true;
    const std::string &name = OutputLib.Name;
    slot->Ui->ShowMessage(GiveUpText(name.c_str()), name, TMessageIcon::Error);
}

// Starts the worker's run on what the output was told last.
void StartRun(TPlaybackSlot *slot)
{
    slot->RunReturned = false;
    slot->Playing = true;
    slot->WakeSignal.Wake();
}

} // namespace

bool WaitForRunEnd(TPlaybackSlot *slot)
{
    if (slot->Abandoned)
        return false;
    TPluginRecord &output = slot->Output;
    const auto giveUpAt = TClock::now() + StopGiveUpTime;
    slot->Ui->WaitUntil([slot] { return !slot->Playing || slot->Abandoned; }, StopRepeatInterval,
                        [slot, &output, giveUpAt] {
                            if (!slot->RunReturned && TClock::now() >= giveUpAt)
                                Abandon(slot);
                            else
                                output.StopStream(&output);
                        });
    return !slot->Abandoned;
}

bool StopAndWait(TPlaybackSlot *slot)
{
    if (slot->Abandoned)
        return false;
    slot->Output.StopStream(&slot->Output);
    return WaitForRunEnd(slot);
}

bool OpenFile(TPlaybackSlot *slot, const std::string &path)
{
    TPluginRecord &output = slot->Output;
    if (slot->Abandoned)
        return false;
    if (output.Opened != 0) {
        if (!StopAndWait(slot))
            return false;
        output.CloseStream(&output);
    } else if (slot->Playing) {
        // A Play click on an output whose open failed silently still runs
        // PlayStream on the worker; opening under it would race with it.
        if (!StopAndWait(slot))
            return false;
    }
    slot->FilePath = path;
    slot->Reader.FileName = slot->FilePath.c_str();
    if (output.OpenStream(&output) == 0) {
        ReportSlotError(slot);
        return false;
    }
    // The bars show the stored pair; the new stream must sound like it.
    output.SetVolume(&output, -slot->StoredVolume, slot->StoredBalance);
    return true;
}

void StartPlayback(TPlaybackSlot *slot)
{
    if (slot->Abandoned)
        return;
    slot->Output.SetPosition(&slot->Output, 0);
    StartRun(slot);
}

void TogglePause(TPlaybackSlot *slot)
{
    if (slot->Abandoned)
        return;
    slot->Paused = !slot->Paused;
    if (slot->Paused)
        slot->Output.PauseStream(&slot->Output);
    else
        slot->Output.ResumeStream(&slot->Output);
}

void StopPlayback(TPlaybackSlot *slot)
{
    StopAndWait(slot);
}

void SeekTo(TPlaybackSlot *slot, int32_t position)
{
    if (!StopAndWait(slot))
        return;
    slot->Output.SetPosition(&slot->Output, position);
    StartRun(slot);
}

void SetVolumeBalance(TPlaybackSlot *slot, int32_t volume, int32_t balance)
{
    slot->StoredVolume = volume;
    slot->StoredBalance = balance;
    if (IsOpen(slot))
        slot->Output.SetVolume(&slot->Output, -volume, balance);
}

bool IsOpen(const TPlaybackSlot *slot)
{
    return !slot->Abandoned && slot->Output.Opened != 0;
}

bool IsPlaying(const TPlaybackSlot *slot)
{
    return !slot->Abandoned && slot->Playing;
}

bool IsAbandoned(const TPlaybackSlot *slot)
{
    return slot->Abandoned;
}

int32_t StreamLength(TPlaybackSlot *slot)
{
    return slot->Abandoned ? 0 : slot->Output.GetLength(&slot->Output);
}

int32_t StreamPosition(TPlaybackSlot *slot)
{
    return slot->Abandoned ? 0 : slot->Output.GetPosition(&slot->Output);
}

uint32_t UnitsPerSecond(TPlaybackSlot *slot)
{
    if (slot->Abandoned)
        return 0;
    const TPluginFormat *format = slot->Output.GetFormat(&slot->Output);
    return format != nullptr ? format->Rate : 0;
}

std::string StreamText(TPlaybackSlot *slot)
{
    TPluginRecord &decoder = slot->Decoder;
    if (slot->Abandoned || decoder.Opened == 0)
        return {};
    char buffer[TP_INFO_TEXT_SIZE] = {};
    decoder.GetInfoText(&decoder, buffer, sizeof buffer);
    // Whatever the plug-in wrote, the text ends inside the buffer.
    buffer[sizeof buffer - 1] = '\0';
    return buffer;
}

TSlotTags StreamTags(TPlaybackSlot *slot)
{
    TPluginRecord &decoder = slot->Decoder;
    if (slot->Abandoned || decoder.Opened == 0)
        return {};
    const TPluginTags *tags = TpChainTagsOf(&decoder);
    if (tags == nullptr)
        return {};
    const auto text = [](const char *p) {
        return p != nullptr ? std::string(p, strnlen(p, TagTextSize - 1)) : std::string();
    };
    return {text(tags->Title), text(tags->Artist), text(tags->Album), std::max<int32_t>(tags->Track, 0)};
}
