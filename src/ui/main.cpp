#include "ui/Application.h"
#include "ui/Main.h"

#include <QApplication>

int main(int argc, char **argv)
{
    std::unique_ptr<QApplication> application;
    try {
        KeepNoSettings();
        application = std::make_unique<QApplication>(argc, argv);
        // Lets a Wayland desktop match the window to its menu entry.
        QGuiApplication::setDesktopFileName(QStringLiteral("org.quintune.Quintune"));
        // The application title (ApplicationTitle) is kept by us, not given
        // to Qt as a display name, which Qt would append to window titles.
        TMainForm form;
        form.show();
        QApplication::exec();
    } catch (const std::exception &error) {
        if (application)
            ShowApplicationException(error);
    }
    return 0;
}
