#pragma once

#include <tonepath/plugin.h>

#include <cstddef>

// A record with guard words right behind it, so that a GetInfo that writes
// past its 31 words is caught instead of silently corrupting what follows.
// The guards live in place: a record is filled where it stays, never in a
// scratch copy, because a plug-in may keep its address.
constexpr size_t GuardWordCount = 31;

// Used wherever a record is: it is one, with the guards after its words.
struct TGuardedRecord : TPluginRecord {
    TPluginWord Guard[GuardWordCount]{};
};

// Nothing between the record and its guards, nothing after them.
static_assert(sizeof(TGuardedRecord) == sizeof(TPluginRecord) + GuardWordCount * sizeof(TPluginWord),
              "the guards follow the record directly");

// The guard word at index: drawn once per run, different for every index,
// so that a plug-in cannot write the pattern by chance or by habit.
TPluginWord GuardWord(size_t index);

// Zero-fills the record and fills the guards, ready for GetInfo.
void ArmGuard(TGuardedRecord &block);

// Whether every guard word still holds its pattern.
bool GuardIsIntact(const TGuardedRecord &block);
