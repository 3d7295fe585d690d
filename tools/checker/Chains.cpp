/*
 * Holds the three loaded libraries and the work that several steps do on the slots: reading
 * status, starting and stopping runs, and judging how a run ended. A run goes through StartRuns,
 * then SleepPolling while the workers play, then StopRuns, then JudgeRunEnd; the slots carry the
 * record pointers, Length and Rate between them. PlayStream runs on a slot's worker, while the
 * other plug-in calls are made on the calling thread through Bounded. Except for a run that stays
 * stuck, problems are collected as text for the caller to report.
 */
#include "Chains.h"

#include "Report.h"

#include <algorithm>
#include <cstring>
#include <thread>

// The index matters: ChainErrors pairs Roles[i] with reader, decoder and output in this order, so
// reordering the entries would put the wrong names into its messages.
std::array<TRole, 3> Roles{{
    {TP_READER_FILE_NAME, "reader", {}, {}},
    {TP_DECODER_FILE_NAME, "decoder", {}, {}},
    {TP_OUTPUT_FILE_NAME, "output", {}, {}},
}};

std::string SlotStep(const char *what, const TSlot &slot)
{
    return std::string(what) + " slot " + std::to_string(slot.Number);
}

std::vector<std::string> ChainErrors(const std::string &step, const TSlot &slot)
{
    std::vector<std::string> errors;
    TPluginRecord *const chain[] = {slot.Reader, slot.Decoder, slot.Output};
    for (size_t i = 0; i < Roles.size(); ++i) {
        TPluginRecord *record = chain[i];
        // GetErrorText is entered only for a record whose ErrorCode is set, so an empty result
        // means that none of the three reported an error.
        if (record->ErrorCode == 0)
            continue;
        const char *text = Bounded(step, "GetErrorText", [&] { return record->GetErrorText(record); });
        errors.push_back(Printable(Roles[i].Library.Name.c_str()) + " reports error " +
                         std::to_string(record->ErrorCode) + ": \"" + Printable(text) + "\"");
    }
    return errors;
}

void ReadStatus(const std::string &step, TSlot &slot, std::vector<std::string> &problems, std::string *summary)
{
    TPluginRecord &output = *slot.Output;
    TPluginRecord &decoder = *slot.Decoder;
    const int32_t length = Bounded(step, "GetLength", [&] { return output.GetLength(&output); });
    const int32_t position = Bounded(step, "GetPosition", [&] { return output.GetPosition(&output); });
    const TPluginFormat *format = Bounded(step, "GetFormat", [&] { return output.GetFormat(&output); });
    if (length <= 0)
        problems.push_back("GetLength is " + std::to_string(length));
    // Both ends are allowed: with length 1000, positions 0 and 1000 pass while -1 and 1001 are
    // problems.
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
    // Twice the size passed to GetInfoText and filled with the pattern throughout, so a changed
    // byte in the second half is an overrun. Only the first half is searched for the terminator,
    // since a zero beyond it would not end the text within its bounds.
    std::array<char, 2 * InfoTextSize> buffer;
    buffer.fill(Pattern);
    Bounded(step, "GetInfoText", [&] { decoder.GetInfoText(&decoder, buffer.data(), InfoTextSize); });
    const bool terminated = std::memchr(buffer.data(), 0, InfoTextSize) != nullptr;
    bool overrun = false;
    for (size_t i = InfoTextSize; i < buffer.size(); ++i)
        overrun = overrun || buffer[i] != Pattern;
    if (overrun)
        problems.push_back("GetInfoText wrote past the " + std::to_string(InfoTextSize) + " bytes it was given");
    else if (!terminated)
        problems.push_back("GetInfoText left its text unterminated within " + std::to_string(InfoTextSize) + " bytes");
    if (summary != nullptr && format != nullptr) {
        // Gives Printable an end to find even when the plug-in left none.
        buffer[InfoTextSize - 1] = '\0';
        *summary = "slot " + std::to_string(slot.Number) + ": length " + std::to_string(length) +
                   ", position " + std::to_string(position) + ", " + std::to_string(format->Rate) +
                   " frames/s; \"" + Printable(buffer.data()) + "\"";
    }
}

void StartRuns(TSlots &slots, const char *what, const std::function<int32_t(const TSlot &)> &target,
               TSlotProblems &problems)
{
    for (TSlot &slot : slots) {
        if (!slot.Open)
            continue;
        const std::string step = SlotStep(what, slot);
        SetStep(step);
        Bounded(step, "SetPosition", [&] { slot.Output->SetPosition(slot.Output, target(slot)); });
    }
    // The read-back is a loop of its own because a position shared between instances shows only
    // once the last slot has written its target; checking inside the first loop would find each
    // value still fresh.
    for (size_t i = 0; i < slots.size(); ++i) {
        TSlot &slot = slots[i];
        if (!slot.Open)
            continue;
        const std::string step = SlotStep(what, slot);
        SetStep(step);
        const int32_t position = Bounded(step, "GetPosition", [&] { return slot.Output->GetPosition(slot.Output); });
        const int32_t wanted = target(slot);
        // A twentieth of a second either way: at Rate 44100 that is 2205 frames, so a target of
        // 100000 accepts 97795 to 102205.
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
        TPluginRecord &output = *slot.Output;
        const int32_t length = Bounded(step, "GetLength", [&] { return output.GetLength(&output); });
        // The job keeps a reference to the record, which must therefore outlive the run, and its
        // own copy of length.
        slot.Worker.Start([&output, length] { output.PlayStream(&output, 0, length); });
        // While it plays, as a volume or balance change in the window does.
        Bounded(step, "SetVolume", [&] { output.SetVolume(&output, -600, -3000); });
    }
}

namespace {

// The pause before slot i's stop: 0 ms for the first, then steps of a
// prime number of milliseconds, so that no two stops share a phase of a
// period that divides a round number.
Millis StopOffset(size_t i)
{
    return Millis(int(i) * 37);
}

} // namespace

bool StopRuns(TSlots &slots, const char *what, int boundMs, bool paused, std::array<bool, SlotCount> &stopped,
              TSlotProblems &problems)
{
    // A run is not called stuck before boundMs has passed: a bound of 3000 waits 3000 ms, one of
    // 500 still waits GiveUpMs, 2000 ms, and a return in between is a problem without ending the
    // check.
    const int stuckMs = std::max(boundMs, GiveUpMs);
    const std::string given = paused ? " (given while paused)" : "";
    for (size_t i = 0; i < slots.size(); ++i) {
        TSlot &slot = slots[i];
        stopped[i] = false;
        if (!slot.Open)
            continue;
        std::this_thread::sleep_for(StopOffset(i));
        // Ended meanwhile: the caller judges it as a run that ended by itself.
        if (slot.Worker.Done())
            continue;
        const std::string step = SlotStep(what, slot);
        SetStep(step);
        // Taken before the call, so time spent inside StopStream counts towards the bound too.
        const auto stopAt = Clock::now();
        Bounded(step, "StopStream", [&] { slot.Output->StopStream(slot.Output); });
        stopped[i] = true;
        if (!slot.Worker.WaitDone(stopAt + Millis(stuckMs))) {
            Fail(step, "PlayStream did not return within " + std::to_string(stuckMs) + " ms of StopStream" + given);
            return false;
        }
        const int tookMs = ElapsedMs(stopAt, slot.Worker.Ended);
        if (tookMs > boundMs)
            problems[i].push_back("PlayStream returned " + std::to_string(tookMs) + " ms after StopStream" + given +
                                  ", beyond the bound of " + std::to_string(boundMs) + " ms");
    }
    return true;
}

void JudgeRunEnd(const std::string &step, TSlot &slot, bool stoppedByUs, std::vector<std::string> &problems)
{
    const auto errors = ChainErrors(step, slot);
    if (!errors.empty())
        problems.push_back("ErrorCode set after PlayStream: " + Joined(errors));
    if (!stoppedByUs && errors.empty()) {
        // The sum below is formed in 64 bits so that it cannot overflow. With Rate 44100 and
        // Length 441000, a return at frame 396900 is accepted and one at 396899 is a problem.
        const int32_t position = Bounded(step, "GetPosition", [&] { return slot.Output->GetPosition(slot.Output); });
        // Returning early is right only at the end of the stream.
        if (int64_t(position) + int64_t(slot.Rate) < int64_t(slot.Length))
            problems.push_back("PlayStream returned by itself after " +
                               std::to_string(ElapsedMs(slot.Worker.Started, slot.Worker.Ended)) +
                               " ms at frame " + std::to_string(position) + " of " + std::to_string(slot.Length) +
                               ", more than a second before the end");
    }
}

void SleepPolling(TSlots &slots, const char *what, int ms,
                  TSlotProblems &problems)
{
    // Reads status every 100 ms from the window's thread while the workers
    // play, as the player's timer does.
    const auto end = Clock::now() + Millis(ms);
    while (Clock::now() < end) {
        // The last sleep is cut to what remains, so 250 ms becomes sleeps of about 100, 100 and 50
        // ms.
        std::this_thread::sleep_for(std::min<Clock::duration>(Millis(100), end - Clock::now()));
        for (size_t i = 0; i < slots.size(); ++i) {
            if (!slots[i].Open)
                continue;
            std::vector<std::string> found;
            ReadStatus(SlotStep(what, slots[i]), slots[i], found);
            // One report of each problem is enough.
            for (auto &f : found) {
                // Texts must match in full, so a message whose numbers change from one poll to the
                // next is kept each time.
                bool seen = false;
                for (const auto &p : problems[i])
                    seen = seen || p == "while playing: " + f;
                if (!seen)
                    problems[i].push_back("while playing: " + f);
            }
        }
    }
}
