#pragma once

#include "slot/SlotUi.h"
#include "ui/Application.h"

#include <QObject>

// The slot layer's way to the user, in Qt. Boxes and the request to end go
// to the window's services; a worker's request to serve its queued box
// reaches the window's thread as a queued call. Construct it on the
// window's thread.
class TQtSlotUi : public TSlotUi {
public:
    explicit TQtSlotUi(TUiServices &services) : Services(services) {}

    void Terminate() override;

protected:
    void ShowModal(const TBox &box) override;
    void PostServeRequest() override;

private:
    TUiServices &Services;
    // Lives on the window's thread; calls posted to it die with it.
    QObject Receiver;
};
