/*
 * Puts time limits on calls that may hang. A watchdog thread holds one deadline, set by
 * ArmWatchdog and cleared by DisarmWatchdog; if it passes while armed, the thread reports the step
 * and ends the process. TWorker runs one job at a time on a thread of its own and lets its owner
 * wait for the end up to a deadline. StartWatchdog must come before the first arm or disarm, which
 * go through the pointer it sets.
 */
#include "Bounded.h"

#include "Report.h"

namespace {

class TWatchdog {
public:
    explicit TWatchdog(int boundMs) : Bound(boundMs), Thread([this] { Loop(); }) {}

    // There is one deadline in all, so guarded calls can't nest or overlap: a second Arm replaces
    // the first.
    void Arm(const std::string &step, const char *entry)
    {
        std::lock_guard guard(Lock);
        Step = step;
        Entry = entry;
        Deadline = Clock::now() + Millis(Bound);
        Armed = true;
        Changed.notify_all();
    }

    void Disarm()
    {
        std::lock_guard guard(Lock);
        Armed = false;
        Changed.notify_all();
    }

private:
    void Loop()
    {
        std::unique_lock guard(Lock);
        for (;;) {
            if (!Armed) {
                Changed.wait(guard);
                continue;
            }
            if (Clock::now() < Deadline) {
                Changed.wait_until(guard, Deadline);
                continue;
            }
            const std::string message = Entry + " did not return within " + std::to_string(Bound) + " ms";
            const std::string step = Step;
            guard.unlock();
            Fail(step, message);
            Finish("gave up: a call into the plug-ins did not return");
        }
    }

    std::mutex Lock;
    std::condition_variable Changed;
    bool Armed = false;
    std::string Step, Entry;
    const int Bound;
    Clock::time_point Deadline;
    // Declared last so that the lock, condition and flags exist before Loop runs on the new
    // thread.
    std::thread Thread; // never joined: the process ends through Finish
};

TWatchdog *Watchdog = nullptr;

} // namespace

void StartWatchdog(int callTimeoutMs)
{
    Watchdog = new TWatchdog(callTimeoutMs);
}

void ArmWatchdog(const std::string &step, const char *entry)
{
    Watchdog->Arm(step, entry);
}

void DisarmWatchdog()
{
    Watchdog->Disarm();
}

TWorker::TWorker() : Thread([this] { Loop(); }) {}

void TWorker::Quit()
{
    {
        std::lock_guard guard(Lock);
        Quitting = true;
    }
    Changed.notify_all();
    Thread.join();
}

// Call it when the last job is done. Running is set here rather than in Loop, so Done is false at
// once, even before the worker wakes.
void TWorker::Start(std::function<void()> job)
{
    std::lock_guard guard(Lock);
    Job = std::move(job);
    Running = true;
    Changed.notify_all();
}

bool TWorker::Done()
{
    std::lock_guard guard(Lock);
    return !Running;
}

bool TWorker::WaitDone(Clock::time_point deadline)
{
    std::unique_lock guard(Lock);
    return Changed.wait_until(guard, deadline, [&] { return !Running; });
}

void TWorker::Loop()
{
    std::unique_lock guard(Lock);
    for (;;) {
        Changed.wait(guard, [&] { return Quitting || Job; });
        if (!Job)
            return;
        auto job = std::move(Job);
        // A moved-from function may still test true, which would end the next wait at once;
        // clearing it prevents that.
        Job = nullptr;
        Started = Clock::now();
        guard.unlock();
        job();
        guard.lock();
        Ended = Clock::now();
        Running = false;
        Changed.notify_all();
    }
}

int ElapsedMs(Clock::time_point from, Clock::time_point to)
{
    return int(std::chrono::duration_cast<Millis>(to - from).count());
}
