#pragma once

#include "plugin/PluginLibrary.h"

#include <string>
#include <thread>
#include <vector>

// What the window's first show waits for that needs no window: the font
// configuration and the three plug-in libraries, brought in on threads of
// their own while Qt sets itself up on the window's thread. The window
// still loads the plug-ins through the host's loader as ever; it then finds
// them in memory. The libraries are looked for and refused as that loader
// does, in role order, stopping at the first that fails, so nothing is run
// that the window's own load would not run.
class TStartWarmup {
public:
    explicit TStartWarmup(std::vector<std::string> folders = PluginSearchFolders());
    // Waits for both threads and lets go of what they loaded.
    ~TStartWarmup();
    TStartWarmup(const TStartWarmup &) = delete;
    TStartWarmup &operator=(const TStartWarmup &) = delete;

private:
    void LoadLibraries(const std::vector<std::string> &folders);

    TPluginLibrary Libraries[3];
    std::thread Fonts;
    std::thread Plugins;
};
