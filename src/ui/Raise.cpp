#include "ui/Raise.h"

#include <QApplication>
#include <QWidget>

void RaiseWindow(QWidget &window, const QString &activationToken)
{
    // Qt's Wayland shell takes the token from the environment at the next
    // activation request, and clears it there.
    if (!activationToken.isEmpty() && QGuiApplication::platformName().startsWith(QLatin1String("wayland")))
        qputenv("XDG_ACTIVATION_TOKEN", activationToken.toUtf8());
    if (window.isMinimized())
        window.setWindowState(window.windowState() & ~Qt::WindowMinimized);
    window.show();
    window.raise();
    QWidget *modal = QApplication::activeModalWidget();
    QWidget &target = modal ? *modal : window;
    target.raise();
    target.activateWindow();
}
