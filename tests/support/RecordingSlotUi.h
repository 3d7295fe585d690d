#pragma once

#include "slot/SlotUi.h"
#include "support/RecordingHostUi.h"
#include "support/Watchdog.h"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

// The slot layer's user, for tests: records every box, "closes" it at once
// after running an optional hook while it is open, and serves worker boxes
// when the test asks for it.
class TRecordingSlotUi : public TSlotUi {
public:
    void Terminate() override { ++TerminateRequests; }

    void Notify() override
    {
        TSlotUi::Notify();
        std::function<void()> hook;
        {
            std::lock_guard guard(RecordLock);
            ++Notifies;
            hook = std::exchange(NotifyHook, nullptr);
        }
        RecordChanged.notify_all();
        if (hook)
            hook();
    }

    // Serves the worker boxes posted so far, waiting up to timeout for the
    // first request. False when none came.
    bool ServePosted(std::chrono::milliseconds timeout = std::chrono::seconds(5))
    {
        {
            std::unique_lock guard(RecordLock);
            if (!RecordChanged.wait_for(guard, timeout, [this] { return ServeRequests > 0; }))
                return false;
            ServeRequests = 0;
        }
        ServeQueuedBoxes();
        return true;
    }

    // Waits until count requests to serve have come since the last serve.
    bool WaitForServeRequests(int count, std::chrono::milliseconds timeout = std::chrono::seconds(5))
    {
        std::unique_lock guard(RecordLock);
        return RecordChanged.wait_for(guard, timeout, [&] { return ServeRequests >= count; });
    }

    bool WaitForNotifies(int count, std::chrono::milliseconds timeout = std::chrono::seconds(5))
    {
        std::unique_lock guard(RecordLock);
        return RecordChanged.wait_for(guard, timeout, [&] { return Notifies >= count; });
    }

    std::vector<TRecordedBox> BoxesSeen()
    {
        std::lock_guard guard(RecordLock);
        return Boxes;
    }

    std::function<void(const TBox &)> WhileOpen; // runs on the window's thread
    std::function<void()> NotifyHook;            // runs once, on the notifier's thread
    int TerminateRequests = 0;

protected:
    void ShowModal(const TBox &box) override
    {
        {
            std::lock_guard guard(RecordLock);
            Boxes.push_back({box.Text, box.Caption, box.Icon});
        }
        if (WhileOpen)
            WhileOpen(box);
    }

    void PostServeRequest() override
    {
        {
            std::lock_guard guard(RecordLock);
            ++ServeRequests;
        }
        RecordChanged.notify_all();
    }

private:
    std::mutex RecordLock;
    std::condition_variable RecordChanged;
    std::vector<TRecordedBox> Boxes;
    int Notifies = 0;
    int ServeRequests = 0;
};
