#pragma once

// One of our plug-in files loaded through the host's own loader, as the
// host loads it.

#include "plugin/PluginLibrary.h"

#include <tonepath/plugin.h>

#include <dlfcn.h>

#include <cstring>
#include <filesystem>
#include <list>
#include <stdexcept>
#include <string>

class TLoadedPlugin {
public:
    explicit TLoadedPlugin(const std::string &fileName, const std::string &folder = QUINTUNE_BIN_DIR)
    {
        if (!LoadPlugin(Library, fileName.c_str(), {folder})) {
            const char *why = dlerror();
            throw std::runtime_error("cannot load " + fileName + " from " + folder + (why ? ": " + std::string(why) : ""));
        }
    }
    ~TLoadedPlugin() { FreePlugin(Library); }
    TLoadedPlugin(const TLoadedPlugin &) = delete;
    TLoadedPlugin &operator=(const TLoadedPlugin &) = delete;

    // A record as the host makes one: zero-filled, then GetInfo.
    void Fill(TPluginRecord &record) const
    {
        std::memset(&record, 0, sizeof record);
        Library.GetInfo(&record);
    }
    TGetInfo GetInfo() const { return Library.GetInfo; }

    TPluginLibrary Library;
};

// The GetInfo of the plug-in file at path; the library stays loaded for
// the life of the process, as in the host. Null (with why) on failure.
inline TGetInfo PluginGetInfo(const std::string &path, std::string *error = nullptr)
{
    static std::list<TLoadedPlugin> loaded;
    const std::filesystem::path file(path);
    try {
        return loaded.emplace_back(file.filename().string(), file.parent_path().string()).GetInfo();
    } catch (const std::exception &failure) {
        if (error != nullptr)
            *error = failure.what();
        return nullptr;
    }
}
