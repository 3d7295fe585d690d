// StopStream to PlayStream's return, over 200 stops, playing and paused:
// on the file sink in real time, and on the default sound device when there
// is one (choose it
// with SDL_AUDIODRIVER / SDL_AUDIO_DEVICE_NAME). Goals: median <= 2 ms,
// p99 <= 15 ms. Figures only; nothing fails on time.

#include "speaker/SpeakerHarness.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using TClock = std::chrono::steady_clock;
// Frames per second; it sets the decoder's rate, its length and the pitch of its sine alike.
constexpr uint32_t kRate = 48000;

// The slot's worker: runs PlayStream on request, notes when it returned.
class TWorker {
public:
    explicit TWorker(TPluginRecord &out) : Out(out), Thread([this] { Loop(); }) {}
    // Loop looks at Quit only between runs, so the join lasts until a PlayStream in progress has
    // returned. Nothing here stops the stream; the caller does that first.
    ~TWorker()
    {
        {
            std::lock_guard guard(Lock);
            Quit = true;
        }
        Wake.notify_all();
        Thread.join();
    }
    void Start()
    {
        std::lock_guard guard(Lock);
        Requested = true;
        // Cleared under the same lock as the request, or WaitReturned could take the previous
        // run's time for this one.
        Returned = false;
        Wake.notify_all();
    }
    bool WaitReturned(TClock::time_point &when)
    {
        std::unique_lock lock(Lock);
        // The predicate also covers a run that ended before this wait began. After 10 s without a
        // return, when is left untouched.
        if (!Wake.wait_for(lock, std::chrono::seconds(10), [&] { return Returned; }))
            return false;
        when = ReturnedAt;
        return true;
    }

private:
    void Loop()
    {
        std::unique_lock lock(Lock);
        for (;;) {
            Wake.wait(lock, [&] { return Quit || Requested; });
            if (Quit)
                return;
            Requested = false;
            // Held through PlayStream, the lock would block Start and WaitReturned for the whole
            // run.
            lock.unlock();
            Out.PlayStream(&Out, 0, Out.GetLength(&Out));
            // Taken before the lock, so that waiting for the mutex does not count as stopping
            // time.
            const auto at = TClock::now();
            lock.lock();
            ReturnedAt = at;
            Returned = true;
            Wake.notify_all();
        }
    }

    TPluginRecord &Out;
    std::mutex Lock;
    std::condition_variable Wake;
    bool Requested = false, Returned = false, Quit = false;
    TClock::time_point ReturnedAt;
    // Last, because members are initialised in this order and Loop uses the ones above as soon as
    // the thread starts.
    std::thread Thread;
};

void StopToReturn(benchmark::State &state, bool device, bool paused)
{
    TTempFolder folder;
    // The cases share one process, so each sets or clears what an earlier one left in the
    // environment.
    if (device) {
        unsetenv("QUINTUNE_SPEAKER_SINK");
    } else {
        setenv("QUINTUNE_SPEAKER_SINK", folder.Path.c_str(), 1);
        setenv("QUINTUNE_SPEAKER_SINK_FAST", "0", 1);
    }
    std::string error;
    TGetInfo getInfo = PluginGetInfo(QUINTUNE_BIN_DIR "/" TP_OUTPUT_FILE_NAME, &error);
    if (getInfo == nullptr) {
        state.SkipWithError(("cannot load Speaker.tpx: " + error).c_str());
        return;
    }
    TSynthDecoder decoder(kRate, 2, 600 * kRate, TSynthDecoder::Sine(440, 3000, kRate));
    TOutput out(getInfo, decoder);
    if (out->OpenStream(&out.Record) == 0) {
        state.SkipWithError(out->ErrorCode != 0 ? out->GetErrorText(&out.Record) : "OpenStream failed");
        return;
    }
    // Filled only by iterations that returned in time.
    std::vector<double> ms;
    {
        // The inner scope joins the worker before CloseStream below, so no PlayStream is still
        // running on the record.
        TWorker worker(out.Record);
        for (auto _ : state) {
            // Back to 0, so that the wait for a nonzero position below works anew in each
            // iteration.
            out->SetPosition(&out.Record, 0);
            worker.Start();
            // Stop only once audio flows.
            const auto limit = TClock::now() + std::chrono::seconds(10);
            while (out->GetPosition(&out.Record) == 0 && TClock::now() < limit)
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            if (paused) {
                out->PauseStream(&out.Record);
                // Past the 5 ms fade and a device period: held.
                std::this_thread::sleep_for(std::chrono::milliseconds(40));
            } else {
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
            // Read before the call, so the time spent inside StopStream counts too.
            const auto t0 = TClock::now();
            out->StopStream(&out.Record);
            TClock::time_point t1;
            if (!worker.WaitReturned(t1)) {
                state.SkipWithError("PlayStream did not return after StopStream");
                break;
            }
            const double elapsed = std::chrono::duration<double>(t1 - t0).count();
            // Manual time is given in seconds; the counters below use milliseconds.
            state.SetIterationTime(elapsed);
            ms.push_back(elapsed * 1000);
        }
    }
    out->CloseStream(&out.Record);
    if (ms.empty())
        return;
    std::sort(ms.begin(), ms.end());
    state.counters["median_ms"] = ms[ms.size() / 2];
    // With 200 sorted values the index is 200 * 99 / 100 = 198, the second largest; the median
    // takes index 100.
    state.counters["p99_ms"] = ms[std::min(ms.size() - 1, ms.size() * 99 / 100)];
    state.counters["max_ms"] = ms.back();
}

// The arguments are device, then paused. Manual time keeps the start-up and the sleeps out of the
// reported figure.
BENCHMARK_CAPTURE(StopToReturn, sink_realtime, false, false)->Iterations(200)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(StopToReturn, sink_realtime_paused, false, true)->Iterations(200)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(StopToReturn, device, true, false)->Iterations(200)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(StopToReturn, device_paused, true, true)->Iterations(200)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
