// The seek index of a stream whose length came from its tag: built by a
// pass over its frame headers on a thread of its own, through a reader of
// its own, while the stream plays. A seek takes what the pass has found
// so far, and waits for it only where it has not got that far yet.

#pragma once

#include <tonepath/plugin.h>

#include <sys/types.h>

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace unpacker {

class TIndexPass {
public:
    // Starts the pass over the stream from firstAudio to fileSize, through
    // a reader record of its own opened like source; null where none can
    // be had (the stream then seeks as libmpg123 does on its own).
    static std::unique_ptr<TIndexPass> Start(const TPluginRecord &source, int64_t firstAudio, int64_t fileSize,
                                             int64_t frames);
    // Stops the pass and waits for its thread.
    ~TIndexPass();
    TIndexPass(const TIndexPass &) = delete;
    TIndexPass &operator=(const TIndexPass &) = delete;

    // Waits until the index holds entry, while the pass goes on; then the
    // entries found beyond those index has go to it. Whether it holds
    // entry. Once the pass has ended and index holds all it found, the
    // pass lets its own copy go: later calls find nothing more.
    bool TakeUpTo(size_t entry, std::vector<off_t> *index);

private:
    TIndexPass() = default;
    void Run(int64_t firstAudio, int64_t fileSize);
    // Takes the entries found beyond those it has; false once stopping.
    bool Publish(const std::vector<off_t> &found);
    bool Publish(const std::vector<off_t> &found, const std::lock_guard<std::mutex> &held);

    TPluginRecord Reader{};
    std::mutex Mutex;
    std::condition_variable Grew;
    std::vector<off_t> Index;  // under Mutex
    bool Ended = false;        // under Mutex
    bool Stopping = false;     // under Mutex
    std::thread Thread;
};

} // namespace unpacker
