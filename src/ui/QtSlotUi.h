#pragma once

#include "slot/SlotUi.h"

#include <QObject>

// The slot layer's way to the user, in Qt. Boxes go to PresentBox; a
// worker's request to serve its queued box reaches the window's thread as
// a queued call. Construct it on the window's thread.
class TQtSlotUi : public TSlotUi {
public:
    TQtSlotUi() = default;

    void Terminate() override;

protected:
    void ShowModal(const TBox &box) override;
    void PostServeRequest() override;

private:
    // Lives on the window's thread; calls posted to it die with it.
    QObject Receiver;
};
