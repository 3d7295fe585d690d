#pragma once

#include <chrono>
#include <cstdint>
#include <thread>

// Polls until cond holds; false on timeout.
template <typename Cond>
bool WaitFor(Cond cond, std::chrono::milliseconds timeout = std::chrono::seconds(10))
{
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (!cond()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// Reads a position until it stays put over three reads 50 ms apart, so that
// a ramp that lands late or a worker that a busy machine holds up for one
// interval does not pass for a held position; false if it never settles
// within the timeout.
template <typename Read>
bool WaitSteady(Read read, int32_t &position, std::chrono::milliseconds timeout)
{
    const auto end = std::chrono::steady_clock::now() + timeout;
    int32_t last = read();
    int same = 0;
    while (std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        const int32_t now = read();
        same = now == last ? same + 1 : 0;
        last = now;
        if (same == 2) {
            position = now;
            return true;
        }
    }
    return false;
}
