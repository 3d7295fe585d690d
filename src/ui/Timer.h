#pragma once

#include <QTimer>

#include <functional>

// A timer that behaves as the window's handlers expect: enabling a stopped
// timer starts its count anew, enabling a running one changes nothing, and
// OnTimer runs on the window's thread.
class TTimer {
public:
    TTimer(int intervalMs, bool enabled);

    void SetEnabled(bool enabled);
    bool Enabled() const { return Timer.isActive(); }
    int Interval() const { return Timer.interval(); }
    // Milliseconds to the next event; -1 while disabled.
    int RemainingMs() const { return Timer.remainingTime(); }

    std::function<void()> OnTimer;

private:
    QTimer Timer;
};
