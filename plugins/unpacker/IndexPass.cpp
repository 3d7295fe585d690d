// The pass that builds a tagged stream's seek index (see IndexPass.h).

#include "IndexPass.h"

#include "ReaderIo.h"
#include "Scanner.h"

#include <pthread.h>
#include <sched.h>

#include <chrono>
#include <cstdint>
#include <new>

namespace unpacker {

namespace {

// A seek waits for the pass to reach its target while the pass goes on:
// it reads as fast as a seek's own walk would, and is ahead of it. A pass
// that has found nothing for this long is held back by a busy machine
// (it runs only where a core is idle), and the seek walks on its own.
constexpr auto LongestStall = std::chrono::milliseconds(20);

} // namespace

std::unique_ptr<TIndexPass> TIndexPass::Start(const TPluginRecord &source, int64_t firstAudio, int64_t fileSize,
                                              int64_t frames)
{
    std::unique_ptr<TIndexPass> pass(new (std::nothrow) TIndexPass);
    if (!pass || !source.OpenStream)
        return nullptr;
    // Another instance of the same reader: its record as the host filled
    // it, closed. Its own reads then never move the place of the reads
    // the playing handle makes, and it opens the file here, on the open's
    // thread, while the host's path is sure to be the one of this stream.
    pass->Reader = source;
    pass->Reader.Instance = nullptr;
    pass->Reader.Opened = 0;
    pass->Reader.ErrorCode = 0;
    if (!pass->Reader.OpenStream(&pass->Reader))
        return nullptr;
    try {
        pass->Index.reserve(size_t(frames / ScanIndexStep + 2));
        pass->Thread = std::thread(&TIndexPass::Run, pass.get(), firstAudio, fileSize);
    } catch (...) {
        return nullptr;
    }
    return pass;
}

TIndexPass::~TIndexPass()
{
    {
        std::lock_guard<std::mutex> lock(Mutex);
        Stopping = true;
    }
    if (Thread.joinable())
        Thread.join();
    if (Reader.Instance)
        Reader.CloseStream(&Reader);
}

void TIndexPass::Run(int64_t firstAudio, int64_t fileSize)
{
    // Only on a core that would be idle otherwise: the streams that play
    // and the window come first. Best effort.
    sched_param idle{};
    pthread_setschedparam(pthread_self(), SCHED_IDLE, &idle);
    struct TWatch final : TIndexWatch {
        explicit TWatch(TIndexPass *pass) : Pass(pass) {}
        bool Grown(const std::vector<off_t> &index) override { return Pass->Publish(index); }
        TIndexPass *Pass;
    } watch(this);
    TReaderBytes file(&Reader);
    TScan scan;
    const bool whole = WalkHeaders(file, firstAudio, fileSize, &scan, &watch);
    std::lock_guard<std::mutex> lock(Mutex);
    if (whole && !Stopping)
        Publish(scan.Index, lock);
    Ended = true;
    Grew.notify_all();
}

bool TIndexPass::Publish(const std::vector<off_t> &found)
{
    std::lock_guard<std::mutex> lock(Mutex);
    return Publish(found, lock);
}

bool TIndexPass::Publish(const std::vector<off_t> &found, const std::lock_guard<std::mutex> &)
{
    if (Stopping)
        return false;
    try {
        if (found.size() > Index.size())
            Index.insert(Index.end(), found.begin() + ptrdiff_t(Index.size()), found.end());
    } catch (const std::bad_alloc &) {
        return false;
    }
    Grew.notify_all();
    return true;
}

bool TIndexPass::TakeUpTo(size_t entry, std::vector<off_t> *index)
{
    std::unique_lock<std::mutex> lock(Mutex);
    for (size_t had = SIZE_MAX; !Ended && Index.size() <= entry && Index.size() != had;) {
        had = Index.size();
        Grew.wait_for(lock, LongestStall, [&] { return Ended || Index.size() > entry; });
    }
    try {
        if (Index.size() > index->size())
            index->insert(index->end(), Index.begin() + ptrdiff_t(index->size()), Index.end());
    } catch (const std::bad_alloc &) {
        // The index stays as it was.
    }
    // Once the seek's index holds all the pass found, ours is a copy that
    // only costs memory while the stream plays: 8 bytes per 16 frames.
    if (Ended && index->size() == Index.size())
        std::vector<off_t>().swap(Index);
    return index->size() > entry;
}

} // namespace unpacker
