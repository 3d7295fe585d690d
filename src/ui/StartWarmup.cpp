#include "ui/StartWarmup.h"

#include "plugin/Plugins.h"

#include <fontconfig/fontconfig.h>

#include <system_error>

namespace {

// A thread, or none where the system has none to give: the window's thread
// then does the work itself when it comes to it, as without the warm-up.
template <typename Work>
std::thread Start(Work work)
{
    try {
        return std::thread(std::move(work));
    } catch (const std::system_error &) {
        return std::thread();
    }
}

} // namespace

TStartWarmup::TStartWarmup(std::vector<std::string> folders)
{
    // The configuration and the caches of every font folder: most of what
    // the first font match costs. Qt's font database then finds them read.
    Fonts = Start([] { FcInit(); });
    Plugins = Start([this, folders = std::move(folders)] { LoadLibraries(folders); });
}

TStartWarmup::~TStartWarmup()
{
    if (Fonts.joinable())
        Fonts.join();
    if (Plugins.joinable())
        Plugins.join();
    // Output first, as the window frees its own.
    for (int role = 2; role >= 0; --role)
        FreePlugin(Libraries[role]);
}

void TStartWarmup::LoadLibraries(const std::vector<std::string> &folders)
{
    const char *const names[] = {ReaderFileName, DecoderFileName, OutputFileName};
    for (int role = 0; role < 3; ++role)
        if (!LoadPlugin(Libraries[role], names[role], folders))
            break;
}
