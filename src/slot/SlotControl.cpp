/*
 * Steers one slot from the window's thread by calling the plug-in functions of its output record
 * and handing runs to the worker. A run starts when Playing is set and the worker woken, and it is
 * over once the worker has cleared Playing. Closing a stream, opening another and seeking must not
 * overlap PlayStream, so they first go through StopAndWait. Volume and balance are kept in the
 * slot as well as sent, which lets them outlive a stream.
 */
#include "slot/SlotControl.h"

#include <cstring>

void WaitForRunEnd(TPlaybackSlot *slot)
{
    TPluginRecord &output = slot->Output;
    slot->Ui->WaitUntil([slot] { return !slot->Playing; }, StopRepeatInterval,
                        [&output] { output.StopStream(&output); });
}

void StopAndWait(TPlaybackSlot *slot)
{
    slot->Output.StopStream(&slot->Output);
    WaitForRunEnd(slot);
}

bool OpenFile(TPlaybackSlot *slot, const std::string &path)
{
    TPluginRecord &output = slot->Output;
    if (output.Opened != 0) {
        StopAndWait(slot);
        output.CloseStream(&output);
    } else if (slot->Playing) {
        // A Play click on an output whose open failed silently still runs
        // PlayStream on the worker; opening under it would race with it.
        StopAndWait(slot);
    }
    // Reader.FileName is a bare pointer into this string. The assignment may move the characters,
    // so it waits until the old stream is closed, and the pointer is taken afresh afterwards.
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
    slot->Output.SetPosition(&slot->Output, 0);
    // Set before the wake: a worker that woke first would find Playing false, skip PlayStream and
    // park again.
    slot->Playing = true;
    slot->WakeSignal.Wake();
}

void TogglePause(TPlaybackSlot *slot)
{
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
    StopAndWait(slot);
    slot->Output.SetPosition(&slot->Output, position);
    slot->Playing = true;
    slot->WakeSignal.Wake();
}

void SetVolumeBalance(TPlaybackSlot *slot, int32_t volume, int32_t balance)
{
    slot->StoredVolume = volume;
    slot->StoredBalance = balance;
    // A volume of 1200 goes out as -1200. With nothing open the pair just waits for OpenFile to
    // send it.
    if (slot->Output.Opened != 0)
        slot->Output.SetVolume(&slot->Output, -volume, balance);
}

bool IsOpen(const TPlaybackSlot *slot)
{
    return slot->Output.Opened != 0;
}

bool IsPlaying(const TPlaybackSlot *slot)
{
    return slot->Playing;
}

int32_t StreamLength(TPlaybackSlot *slot)
{
    return slot->Output.GetLength(&slot->Output);
}

int32_t StreamPosition(TPlaybackSlot *slot)
{
    return slot->Output.GetPosition(&slot->Output);
}

uint32_t UnitsPerSecond(TPlaybackSlot *slot)
{
    const TPluginFormat *format = slot->Output.GetFormat(&slot->Output);
    return format != nullptr ? format->Rate : 0;
}

std::string StreamText(TPlaybackSlot *slot)
{
    TPluginRecord &decoder = slot->Decoder;
    if (decoder.Opened == 0)
        return {};
    char buffer[TP_INFO_TEXT_SIZE] = {};
    decoder.GetInfoText(&decoder, buffer, sizeof buffer);
    // Whatever the plug-in wrote, the text ends inside the buffer.
    buffer[sizeof buffer - 1] = '\0';
    return buffer;
}
