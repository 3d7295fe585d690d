#pragma once

// Calls into the plug-ins that cannot hang the check: each call on the
// main thread runs under a watchdog, and each slot's PlayStream runs on a
// worker of its own, waited for within a bound.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <type_traits>

using Clock = std::chrono::steady_clock;
using Millis = std::chrono::milliseconds;

// Starts the watchdog; calls made through Bounded may take callTimeoutMs.
void StartWatchdog(int callTimeoutMs);

// The watchdog's part of Bounded: when the main thread stays inside one
// plug-in call longer than its bound, the FAIL line names step and entry
// and the check ends.
void ArmWatchdog(const std::string &step, const char *entry);
void DisarmWatchdog();

// Runs one call on the calling thread under the watchdog.
template <typename F>
auto Bounded(const std::string &step, const char *entry, F f)
{
    ArmWatchdog(step, entry);
    if constexpr (std::is_void_v<decltype(f())>) {
        f();
        DisarmWatchdog();
    } else {
        auto result = f();
        DisarmWatchdog();
        return result;
    }
}

// A slot's worker: runs one PlayStream at a time, as the player's slot
// worker does.
class TWorker {
public:
    TWorker();

    // Joined only when idle; a worker stuck in a plug-in is left to _Exit.
    void Quit();
    void Start(std::function<void()> job);
    bool Done();
    bool WaitDone(Clock::time_point deadline);

    Clock::time_point Started, Ended;

private:
    void Loop();

    std::mutex Lock;
    std::condition_variable Changed;
    std::function<void()> Job;
    bool Running = false;
    bool Quitting = false;
    std::thread Thread;
};

int ElapsedMs(Clock::time_point from, Clock::time_point to);
