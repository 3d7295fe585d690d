#include "ui/QtSlotUi.h"

#include "ui/Application.h"

#include <QCoreApplication>

void TQtSlotUi::Terminate()
{
    if (UiSeams().Terminate) {
        UiSeams().Terminate();
        return;
    }
    QMetaObject::invokeMethod(QCoreApplication::instance(), &QCoreApplication::quit, Qt::QueuedConnection);
}

void TQtSlotUi::ShowModal(const TBox &box)
{
    PresentBox(box);
}

void TQtSlotUi::PostServeRequest()
{
    QMetaObject::invokeMethod(&Receiver, [this] { ServeQueuedBoxes(); }, Qt::QueuedConnection);
}
