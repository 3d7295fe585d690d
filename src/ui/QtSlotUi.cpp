/*
 * Hands slot calls to the window's services; only serving queued boxes waits for Receiver's event
 * loop.
 */
#include "ui/QtSlotUi.h"

#include <QCoreApplication>

void TQtSlotUi::Terminate()
{
    Services.Terminate();
}

void TQtSlotUi::ShowModal(const TBox &box)
{
    PresentBox(box, Services);
}

void TQtSlotUi::PostServeRequest()
{
    QMetaObject::invokeMethod(&Receiver, [this] { ServeQueuedBoxes(); }, Qt::QueuedConnection);
}
