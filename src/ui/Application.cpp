#include "Application.h"

#include "Texts.h"

#include <QApplication>
#include <QMessageBox>

const char *const ApplicationTitle = "Quintune by Harrow (Example2)";

TUiSeams &UiSeams()
{
    static TUiSeams seams;
    return seams;
}

void PresentBox(const TSlotUi::TBox &box)
{
    if (UiSeams().ShowBox) {
        UiSeams().ShowBox(box);
        return;
    }
    QMessageBox message(box.Icon == TMessageIcon::Error ? QMessageBox::Critical : QMessageBox::Information,
                        QString::fromLocal8Bit(box.Caption), QString::fromLocal8Bit(box.Text),
                        QMessageBox::Ok, QApplication::activeWindow());
    message.setTextFormat(Qt::PlainText);
    message.exec();
}

void ShowApplicationException(const std::exception &error)
{
    PresentBox({ExceptionMessage(error.what()), ApplicationTitle, TMessageIcon::Error});
}

void RunGuarded(const std::function<void()> &handler)
{
    try {
        handler();
    } catch (const std::exception &error) {
        ShowApplicationException(error);
    }
}
