#include "ui/Application.h"
#include "ui/ApplicationBus.h"
#include "ui/CloseRequests.h"
#include "ui/CommandLine.h"
#include "ui/FileUris.h"
#include "ui/Main.h"
#include "ui/Mpris.h"
#include "ui/StartWarmup.h"
#include "ui/WaylandSeat.h"

#include <QApplication>
#include <QTimer>

#include <dlfcn.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstring>
#include <optional>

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
    std::optional<TStartWarmup> warmup;
    std::unique_ptr<QApplication> application;
    try {
        KeepNoSettings();
        ChooseNoInputMethodWithoutSeat();
        // From here on a window is to come: what it waits for that needs no
        // window is brought in meanwhile, and let go once the window has
        // it. Its threads read the environment, so not where Qt takes a
        // launcher's token out of it as it starts.
        if (platformData.isEmpty())
            warmup.emplace();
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
        if (line.Ask != TCommandLine::TAsk::Run) {
            // It ends the program: not while the warm-up's threads run.
            warmup.reset();
            AnswerCommandLine(argc, argv);
        }
        TApplicationService service;
        if (!line.NewWindow && HandedOverOnBus(service, line.Files, platformData))
            return 0;
        if (!service.Owned())
            NamePlayersByInstance(QCoreApplication::applicationPid());
        TMainForm form;
        warmup.reset();
        form.Serve(service);
        form.show();
        RouteCloseRequests(form, [&form] { form.RequestClose(); });
        // The files into the slots from the first on, playing, once the
        // event loop runs.
        if (!line.Files.isEmpty())
            QTimer::singleShot(0, &form, [&form, &line] { RunGuarded([&] { form.PlayFiles(line.Files); }); });
        QApplication::exec();
    } catch (const std::exception &error) {
        if (application)
            ShowApplicationException(error);
    }
    return 0;
}
