/*
 * Fills the words behind a plug-in record with a pattern drawn once per run, then recomputes it
 * after GetInfo to detect an overrun, so no copy of the expected words is kept.
 */
#include "plugin/RecordGuard.h"

#include <sys/random.h>

#include <chrono>
#include <cstdint>
#include <cstring>

namespace {

uint64_t DrawPattern()
{
    uint64_t pattern = 0;
    // With GRND_NONBLOCK the call fails instead of waiting for the kernel's pool; clock and stack
    // address then stand in.
    if (getrandom(&pattern, sizeof pattern, GRND_NONBLOCK) != ssize_t(sizeof pattern))
        pattern = uint64_t(std::chrono::steady_clock::now().time_since_epoch().count()) ^ uintptr_t(&pattern);
    return pattern;
}

uint64_t Pattern()
{
    // Must stay fixed once drawn, or words armed earlier would no longer match.
    static const uint64_t pattern = DrawPattern();
    return pattern;
}

} // namespace

TPluginWord GuardWord(size_t index)
{
    // An odd multiplier keeps the words distinct; the rotation spreads the
    // index over every byte.
    uint64_t word = Pattern() ^ (uint64_t(index + 1) * 0x9E3779B97F4A7C15ull);
    word = (word << 29) | (word >> 35);
    return TPluginWord(uintptr_t(word));
}

void ArmGuard(TGuardedRecord &block)
{
    TPluginRecord &record = block;
    // The base reference keeps sizeof to the record alone; fields GetInfo skips stay zero.
    std::memset(&record, 0, sizeof record);
    for (size_t i = 0; i < GuardWordCount; ++i)
        block.Guard[i] = GuardWord(i);
}

bool GuardIsIntact(const TGuardedRecord &block)
{
    for (size_t i = 0; i < GuardWordCount; ++i)
        if (block.Guard[i] != GuardWord(i))
            return false;
    return true;
}
