#include "ui/Application.h"
#include "ui/CloseRequests.h"
#include "ui/Main.h"

#include <QApplication>
#include <QTimer>

#include <dlfcn.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstring>

// Qt's Wayland client ends the program with _exit(1) when the compositor
// goes away: nothing can be shown or closed any more, and it leaves no hook
// to do otherwise. The program has no exit status but 0, so that call, and
// only that library's, ends it with 0. Everyone else's status passes
// through; libc's own exit() does not come here.
extern "C" [[noreturn]] void _exit(int status)
{
    Dl_info caller;
    if (dladdr(__builtin_return_address(0), &caller) && caller.dli_fname
        && std::strstr(caller.dli_fname, "libQt6WaylandClient"))
        status = 0;
    syscall(SYS_exit_group, status);
    __builtin_unreachable();
}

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
        RouteCloseRequests(form, [&form] { form.RequestClose(); });
        // Files named on the command line, as the bytes given: into the
        // slots from the first on, playing, once the event loop runs. Qt
        // has taken its own options out of argv by now.
        QList<QByteArray> files;
        for (int i = 1; i < argc; ++i)
            files.push_back(QByteArray(argv[i]));
        if (!files.isEmpty())
            QTimer::singleShot(0, &form, [&form, files] { RunGuarded([&] { form.PlayFiles(files); }); });
        QApplication::exec();
    } catch (const std::exception &error) {
        if (application)
            ShowApplicationException(error);
    }
    return 0;
}
