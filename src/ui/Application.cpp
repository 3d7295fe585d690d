#include "ui/Application.h"

#include "ui/Texts.h"

#include <QApplication>
#include <QMessageBox>
#include <QSettings>

const char *const ApplicationTitle = "Quintune by Harrow (Example2)";

TUiSeams &UiSeams()
{
    static TUiSeams seams;
    return seams;
}

void KeepNoSettings()
{
    // A folder below a device file can be neither read nor made, by root
    // either: whatever Qt would restore is not found, whatever it would keep
    // is not written.
    for (const QSettings::Format format : {QSettings::NativeFormat, QSettings::IniFormat})
        QSettings::setPath(format, QSettings::UserScope, QStringLiteral("/dev/null"));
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
