#include "plugin/PluginLibrary.h"

#include <dlfcn.h>
#include <link.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#ifndef QUINTUNE_PLUGIN_RELATIVE_DIR
#define QUINTUNE_PLUGIN_RELATIVE_DIR "../lib/quintune"
#endif

namespace {

std::vector<std::string> FolderOverride;

std::string ProgramFolder()
{
    std::error_code error;
    const auto exe = std::filesystem::read_symlink("/proc/self/exe", error);
    return error ? std::string() : exe.parent_path().string();
}

std::string CanonicalFolderOf(const char *path)
{
    std::error_code error;
    const auto canonical = std::filesystem::canonical(path, error);
    return error ? std::string() : canonical.parent_path().string();
}

std::string CurrentFolder()
{
    std::error_code error;
    const auto cwd = std::filesystem::current_path(error);
    return error ? std::string() : std::filesystem::canonical(cwd, error).string();
}

// The platform's search of a plain name reaches the current folder when
// LD_LIBRARY_PATH holds an empty or relative entry. A plug-in from there
// could be anything the user happened to download, and loading it already
// runs its code; so then only the absolute entries are searched, by us.
std::vector<std::string> AbsoluteSearchPath(bool &hadRelative)
{
    std::vector<std::string> folders;
    hadRelative = false;
    const char *variable = std::getenv("LD_LIBRARY_PATH");
    if (variable == nullptr)
        return folders;
    const std::string value = variable;
    size_t start = 0;
    for (;;) {
        const size_t end = value.find_first_of(":;", start);
        const std::string entry = value.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (!entry.empty() && entry[0] == '/')
            folders.push_back(entry);
        else
            hadRelative = true;
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    return folders;
}

// A second line of defence, for a relative run path in the program itself.
bool LoadedFromCurrentFolder(void *handle)
{
    link_map *map = nullptr;
    if (dlinfo(handle, RTLD_DI_LINKMAP, &map) != 0 || map == nullptr || map->l_name == nullptr)
        return true;
    const std::string folder = CanonicalFolderOf(map->l_name);
    return folder.empty() || folder == CurrentFolder();
}

} // namespace

std::vector<std::string> PluginSearchFolders()
{
    if (!FolderOverride.empty())
        return FolderOverride;
    std::vector<std::string> folders;
    const std::string own = ProgramFolder();
    if (!own.empty()) {
        folders.push_back(own);
        folders.push_back(own + "/" QUINTUNE_PLUGIN_RELATIVE_DIR);
    }
    return folders;
}

void SetPluginFolders(std::vector<std::string> folders)
{
    FolderOverride = std::move(folders);
}

bool LoadPlugin(TPluginLibrary &library, const char *fileName)
{
    // RTLD_NOW: a plug-in with unresolved symbols fails here, at start-up,
    // not in the middle of playback. RTLD_LOCAL: the three plug-ins must not
    // resolve each other's symbols; they meet only through the records.
    // The first folder that holds the file decides; a file there that fails
    // to load is a failure, not a reason to look further.
    void *handle = nullptr;
    bool found = false;
    for (const std::string &folder : PluginSearchFolders()) {
        const std::string path = folder + "/" + fileName;
        if (access(path.c_str(), F_OK) != 0)
            continue;
        found = true;
        handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        break;
    }
    if (!found) {
        bool hadRelative = false;
        const std::vector<std::string> absolute = AbsoluteSearchPath(hadRelative);
        if (!hadRelative) {
            handle = dlopen(fileName, RTLD_NOW | RTLD_LOCAL);
        } else {
            for (const std::string &folder : absolute) {
                const std::string path = folder + "/" + fileName;
                if (access(path.c_str(), F_OK) == 0) {
                    handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
                    break;
                }
            }
        }
        if (handle != nullptr && LoadedFromCurrentFolder(handle)) {
            dlclose(handle);
            handle = nullptr;
        }
    }
    library.Handle = handle;
    library.GetInfo = nullptr;
    if (handle == nullptr)
        return false;
    // A library without the export stays loaded until the program ends.
    library.GetInfo = reinterpret_cast<TGetInfo>(dlsym(handle, TP_GETINFO_EXPORT));
    return library.GetInfo != nullptr;
}

void FreePlugin(TPluginLibrary &library)
{
    if (library.Handle != nullptr)
        dlclose(library.Handle);
    library.Handle = nullptr;
    library.GetInfo = nullptr;
}
