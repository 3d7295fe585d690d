/*
 * A second thread sleeps on a condition variable until the destructor sets the flag and joins it;
 * if the limit runs out first, that thread aborts the whole process.
 */
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

// Fails the test run loudly instead of letting a deadlock hang CI.
class TWatchdog {
public:
    explicit TWatchdog(std::chrono::seconds limit = std::chrono::seconds(20))
        : Thread([this, limit] {
              std::unique_lock guard(Lock);
              if (!Disarmed.wait_for(guard, limit, [this] { return Done; })) {
                  std::fprintf(stderr, "watchdog: the test still runs after %llds: deadlock\n",
                               static_cast<long long>(limit.count()));
                  std::abort();
              }
          })
    {
    }
    ~TWatchdog()
    {
        {
            std::lock_guard guard(Lock);
            Done = true;
        }
        Disarmed.notify_all();
        Thread.join();
    }

private:
    std::mutex Lock;
    std::condition_variable Disarmed;
    bool Done = false;
    // Declared last: members are built in order of declaration, so the lock, condition and flag
    // exist before the thread uses them.
    std::thread Thread;
};
