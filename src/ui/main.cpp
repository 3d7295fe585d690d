#include "ui/Application.h"
#include "ui/Main.h"

#include <QApplication>
#include <QTimer>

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
        // Files named on the command line, as the bytes given: into the
        // slots from the first on, once the event loop runs. Qt has taken
        // its own options out of argv by now.
        QList<QByteArray> files;
        for (int i = 1; i < argc; ++i)
            files.push_back(QByteArray(argv[i]));
        if (!files.isEmpty())
            QTimer::singleShot(0, &form, [&form, files] { RunGuarded([&] { form.OpenFiles(0, files); }); });
        QApplication::exec();
    } catch (const std::exception &error) {
        if (application)
            ShowApplicationException(error);
    }
    return 0;
}
