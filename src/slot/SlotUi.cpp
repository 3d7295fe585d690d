#include "slot/SlotUi.h"

#include <utility>

TSlotUi::TSlotUi() : WindowThread(std::this_thread::get_id()) {}

TSlotUi::~TSlotUi() = default;

void TSlotUi::ShowMessage(std::string_view text, std::string_view caption, TMessageIcon icon)
{
    TBox box{std::string(text), std::string(caption), icon};
    std::unique_lock lock(Lock);
    if (Answering)
        return;
    if (OnWindowThread()) {
        lock.unlock();
        if (Gathering)
            Gathered.push_back(std::move(box));
        else
            ShowModal(box);
        return;
    }
    TQueued queued{std::move(box)};
    Queue.push_back(&queued);
    Changed.notify_all();
    lock.unlock();
    PostServeRequest();
    lock.lock();
    Changed.wait(lock, [&] { return queued.Closed; });
}

void TSlotUi::ServeOne(std::unique_lock<std::mutex> &lock)
{
    TQueued *queued = Queue.front();
    Queue.pop_front();
    ++Depth;
    ++Showing;
    lock.unlock();
    ShowModal(queued->Box);
    lock.lock();
    --Showing;
    --Depth;
    queued->Closed = true;
    // Alike ones queued before it or while it was open.
    std::erase_if(Queue, [queued](TQueued *other) {
        if (!(other->Box == queued->Box))
            return false;
        other->Closed = true;
        return true;
    });
    Changed.notify_all();
}

void TSlotUi::WaitUntil(const std::function<bool()> &done)
{
    WaitUntil(done, std::chrono::milliseconds::zero(), nullptr);
}

void TSlotUi::WaitUntil(const std::function<bool()> &done, std::chrono::milliseconds interval,
                        const std::function<void()> &everyInterval)
{
    using Clock = std::chrono::steady_clock;
    std::unique_lock lock(Lock);
    ++Depth;
    auto next = Clock::now() + interval;
    for (;;) {
        if (done())
            break;
        if (!Queue.empty()) {
            ServeOne(lock);
            continue;
        }
        if (!everyInterval) {
            Changed.wait(lock);
            continue;
        }
        if (Clock::now() >= next) {
            // A plug-in's call never runs under our lock: a worker that
            // reports meanwhile must be able to queue its box.
            lock.unlock();
            everyInterval();
            lock.lock();
            next = Clock::now() + interval;
            continue;
        }
        Changed.wait_until(lock, next);
    }
    --Depth;
}

void TSlotUi::Notify()
{
    // Taking the lock orders the caller's change before the waiter's next
    // look at it, so the wake cannot fall between its test and its wait.
    std::lock_guard guard(Lock);
    Changed.notify_all();
}

void TSlotUi::BeginGathering()
{
    Gathering = true;
    Gathered.clear();
}

std::vector<TSlotUi::TBox> TSlotUi::EndGathering()
{
    Gathering = false;
    return std::exchange(Gathered, {});
}

void TSlotUi::AnswerAllBoxes()
{
    std::lock_guard guard(Lock);
    Answering = true;
    for (TQueued *queued : Queue)
        queued->Closed = true;
    Queue.clear();
    Changed.notify_all();
}

void TSlotUi::ServeQueuedBoxes()
{
    std::unique_lock lock(Lock);
    // Called from the open box's own event loop: what came meanwhile waits
    // for it to close, where the alike are answered with it and the rest is
    // served by the loop that showed it.
    if (Showing > 0)
        return;
    while (!Queue.empty())
        ServeOne(lock);
}

bool TSlotUi::Busy() const
{
    std::lock_guard guard(Lock);
    return Depth > 0;
}
