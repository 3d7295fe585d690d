#pragma once

#include <condition_variable>
#include <mutex>

// A two-state signal: Wake sets it, Park waits until it is set and clears
// it. A wake given before the park is not lost; several count as one.
class TWakeSignal {
public:
    void Wake()
    {
        {
            std::lock_guard guard(Lock);
            Set = true;
        }
        Changed.notify_one();
    }

    void Park()
    {
        std::unique_lock guard(Lock);
        Changed.wait(guard, [this] { return Set; });
        Set = false;
    }

private:
    std::mutex Lock;
    std::condition_variable Changed;
    bool Set = false;
};
