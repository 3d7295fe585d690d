#include "ui/Application.h"
#include "ui/ApplicationBus.h"
#include "ui/CloseRequests.h"
#include "ui/CommandLine.h"
#include "ui/FileUris.h"
#include "ui/Main.h"
#include "ui/Mpris.h"
#include "ui/WaylandSeat.h"

#include <QApplication>
#include <QTimer>

#include <dlfcn.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstring>
#include <thread>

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
    // Before Qt's X11 connection takes the startup id out of the environment.
    const QVariantMap platformData = LaunchPlatformData();
    // Help, the version and a usage error need no display.
    if (const TCommandLine early = ReadCommandLine(argc, argv); early.Ask != TCommandLine::TAsk::Run) {
        QCoreApplication text(argc, argv);
        AnswerCommandLine(argc, argv);
    }
    std::unique_ptr<QApplication> application;
    try {
        KeepNoSettings();
        ChooseNoInputMethodWithoutSeat();
        application = std::make_unique<QApplication>(argc, argv);
        // Lets a Wayland desktop match the window to its menu entry.
        QGuiApplication::setDesktopFileName(QStringLiteral("org.quintune.Quintune"));
        // The application title (ApplicationTitle) is kept by us, not given
        // to Qt as a display name, which Qt would append to window titles.

        // Qt has taken its own options out of argv by now.
        TCommandLine line = ReadCommandLine(argc, argv);
        // Whatever shows or passes on a file, shows its whole path.
        for (QByteArray &file : line.Files)
            file = AbsolutePath(file);
        if (line.Ask != TCommandLine::TAsk::Run)
            AnswerCommandLine(argc, argv);
        // The window is made while the session bus is connected to, and
        // shown only once the bus has said that this start is to run it: a
        // start that hands its files over ends without one. It is shown
        // before it loads the plug-ins and builds the slots, so that they
        // load while the display maps it, and a failure's box has the
        // window behind it.
        std::jthread connecting = ConnectToSessionBusAside();
        TMainForm form(QtServices(), nullptr, TMainForm::TCreation::Later);
        if (connecting.joinable())
            connecting.join();
        TApplicationService service;
        if (!line.NewWindow && HandedOverOnBus(service, line.Files, platformData))
            return 0;
        if (!service.Owned())
            NamePlayersByInstance(QCoreApplication::applicationPid());
        form.Serve(service);
        form.show();
        RouteCloseRequests(form, [&form] { form.RequestClose(); });
        // Once the event loop runs: the plug-ins and the slots, then the
        // files into the slots from the first on, playing.
        QTimer::singleShot(0, &form, [&form, &line] {
            form.Create();
            if (!line.Files.isEmpty())
                RunGuarded([&] { form.PlayFiles(line.Files); });
        });
        QApplication::exec();
    } catch (const std::exception &error) {
        if (application)
            ShowApplicationException(error);
    }
    return 0;
}
