#pragma once

#include "plugin/HostUi.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// The slot layer's way to the user. A worker's error box must reach the
// screen even while the window's thread is blocked waiting for that very
// worker, so boxes from other threads are queued: the worker blocks until
// the window's thread has shown and closed its box, and the window's thread
// serves the queue both from its event loop and from inside WaitUntil.
//
// Construct it on the window's thread.
class TSlotUi : public THostUi {
public:
    struct TBox {
        std::string Text;
        std::string Caption;
        TMessageIcon Icon;
        bool operator==(const TBox &) const = default;
    };

    TSlotUi();
    ~TSlotUi() override;

    // On the window's thread the box is shown at once; from any other thread
    // it is queued and the call returns once the box has been closed. Queued
    // boxes of the same text, caption and icon that wait at the same time
    // are shown once, and closing it answers them all: a lost sound server
    // ends every slot's run with the same error.
    void ShowMessage(std::string_view text, std::string_view caption, TMessageIcon icon) final;

    // Window's thread only. Blocks until done() holds, showing the boxes that
    // workers queue meanwhile and handling no other window event. done() is
    // evaluated again after every Notify().
    void WaitUntil(const std::function<bool()> &done);

    // The same, and while done() is false, calls everyInterval() on the
    // window's thread each time another interval has passed, outside the
    // lock and never while a box is open. Without everyInterval it is the
    // wait above.
    void WaitUntil(const std::function<bool()> &done, std::chrono::milliseconds interval,
                   const std::function<void()> &everyInterval);

    // Any thread: something a WaitUntil may be watching has changed.
    virtual void Notify();

    // Window's thread: shows every queued box. The event loop calls it after
    // PostServeRequest.
    void ServeQueuedBoxes();

    // Window's thread: from BeginGathering to EndGathering the window's
    // own boxes are kept, not shown, so that an action on several files
    // can show one box for all that failed. Workers' boxes are not kept.
    void BeginGathering();
    std::vector<TBox> EndGathering();

    // The program is ending: the boxes queued are answered unshown, and so
    // is every box from now on, so that no wait for a worker can hang on a
    // box nobody will close.
    void AnswerAllBoxes();

    // True while the window's thread is inside WaitUntil or is showing a
    // queued box. The window's timers and handlers start no slot operation
    // then: the nested event loop of a modal box would otherwise re-enter a
    // slot operation that is still waiting further down the stack.
    bool Busy() const;

    bool OnWindowThread() const { return std::this_thread::get_id() == WindowThread; }

protected:
    // Window's thread: show a modal box; return when the user closed it.
    virtual void ShowModal(const TBox &box) = 0;

    // Any thread: ask the window's thread to call ServeQueuedBoxes soon.
    virtual void PostServeRequest() = 0;

private:
    struct TQueued {
        TBox Box;
        bool Closed = false;
    };

    // Pops and shows one box, then answers it and every queued box alike;
    // lock is held on entry and on return.
    void ServeOne(std::unique_lock<std::mutex> &lock);

    const std::thread::id WindowThread;
    mutable std::mutex Lock;
    std::condition_variable Changed;
    std::deque<TQueued *> Queue;
    bool Answering = false; // AnswerAllBoxes was called
    bool Gathering = false; // window's thread only
    std::vector<TBox> Gathered;
    int Depth = 0; // window's thread only: nesting of waits and served boxes
    int Showing = 0; // window's thread only: queued boxes open on screen
};
