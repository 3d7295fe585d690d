#pragma once

#include "slot/PlaybackSlot.h"
#include "slot/SlotTags.h"

#include <chrono>
#include <string>

// The operations by which the window steers one slot. Window's thread only.

// How often a wait for the end of a run gives StopStream again. An output
// need not latch a stop that comes before its PlayStream has begun to
// listen; the repeat catches such a run once it has.
constexpr std::chrono::milliseconds StopRepeatInterval{20};

// How long after the first StopStream a wait lets a PlayStream go on before
// it gives the output up. An output must return within a tenth of a second.
constexpr std::chrono::milliseconds StopGiveUpTime{2000};

// StopStream, then WaitForRunEnd.
bool StopAndWait(TPlaybackSlot *slot);

// The wait of StopAndWait, after a StopStream the caller gave: until the
// worker has finished its run (its error box included), giving StopStream
// again every StopRepeatInterval. True once the run has ended. When the
// run's PlayStream has not returned StopGiveUpTime after the stop, the
// slot is abandoned: the box "<output's Name> does not stop playing; the
// slot is closed", and false. Every operation below does nothing on an
// abandoned slot (an open fails without a box), and the status reads show
// it closed and still.
bool WaitForRunEnd(TPlaybackSlot *slot);

// Closes what was open, then opens path through the chain and sends the
// slot's stored volume and balance, so that what is heard matches the bars.
// False after a failed open, whose error box has been shown by then; the
// slot is empty.
bool OpenFile(TPlaybackSlot *slot, const std::string &path);

// Plays from position 0. Offered only while open and stopped.
void StartPlayback(TPlaybackSlot *slot);

// Pauses, or resumes what the last call paused.
void TogglePause(TPlaybackSlot *slot);

void StopPlayback(TPlaybackSlot *slot);

// Stops, moves to position and plays from there. Only while open.
void SeekTo(TPlaybackSlot *slot, int32_t position);

// Stores both values; sends them (volume negated) while a file is open.
void SetVolumeBalance(TPlaybackSlot *slot, int32_t volume, int32_t balance);

bool IsOpen(const TPlaybackSlot *slot);
bool IsPlaying(const TPlaybackSlot *slot);
// Given up for good: nothing can be done with it.
bool IsAbandoned(const TPlaybackSlot *slot);
int32_t StreamLength(TPlaybackSlot *slot);
int32_t StreamPosition(TPlaybackSlot *slot);
uint32_t UnitsPerSecond(TPlaybackSlot *slot); // 0 when the output gives no format
std::string StreamText(TPlaybackSlot *slot);  // empty while the decoder has no stream

// See SlotTags.h.
TSlotTags StreamTags(TPlaybackSlot *slot);
