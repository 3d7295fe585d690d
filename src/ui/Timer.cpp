/*
 * Forwards each QTimer timeout to OnTimer, looked up at that moment, so the handler may be set
 * after construction or left empty.
 */
#include "ui/Timer.h"

TTimer::TTimer(int intervalMs, bool enabled)
{
    Timer.setInterval(intervalMs);
    Timer.setTimerType(Qt::PreciseTimer);
    QObject::connect(&Timer, &QTimer::timeout, [this] {
        if (OnTimer)
            OnTimer();
    });
    SetEnabled(enabled);
}

void TTimer::SetEnabled(bool enabled)
{
    if (enabled == Timer.isActive())
        return;
    if (enabled)
        Timer.start();
    else
        Timer.stop();
}
