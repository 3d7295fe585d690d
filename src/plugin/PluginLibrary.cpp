#include "plugin/PluginLibrary.h"

#include <dlfcn.h>
#include <link.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>

#ifndef QUINTUNE_PLUGIN_RELATIVE_DIR
#define QUINTUNE_PLUGIN_RELATIVE_DIR "../lib/quintune"
#endif

namespace {

std::string ProgramFolder()
{
    std::error_code error;
    const auto exe = std::filesystem::read_symlink("/proc/self/exe", error);
    return error ? std::string() : exe.parent_path().string();
}

std::string Canonical(const std::string &path)
{
    std::error_code error;
    const auto canonical = std::filesystem::canonical(path, error);
    return error ? std::string() : canonical.string();
}

std::string CurrentFolder()
{
    std::error_code error;
    const auto cwd = std::filesystem::current_path(error);
    return error ? std::string() : Canonical(cwd.string());
}

// The program's own run paths. DT_RPATH counts only without a DT_RUNPATH,
// as for the dynamic loader.
void ProgramRunPaths(std::string &rpath, std::string &runpath)
{
    void *program = dlopen(nullptr, RTLD_NOW);
    if (program == nullptr)
        return;
    link_map *map = nullptr;
    const bool found = dlinfo(program, RTLD_DI_LINKMAP, &map) == 0 && map != nullptr && map->l_ld != nullptr;
    // The program's own map outlives every handle to it.
    dlclose(program);
    if (!found)
        return;
    const char *strings = nullptr;
    ElfW(Xword) rpathAt = 0, runpathAt = 0;
    bool hasRpath = false, hasRunpath = false;
    for (const ElfW(Dyn) *entry = map->l_ld; entry->d_tag != DT_NULL; ++entry) {
        if (entry->d_tag == DT_STRTAB) {
            // The loader relocates this word in place where the dynamic
            // section is writable; where it is not, it is still an offset.
            ElfW(Addr) address = entry->d_un.d_ptr;
            if (address < map->l_addr)
                address += map->l_addr;
            strings = reinterpret_cast<const char *>(address);
        } else if (entry->d_tag == DT_RPATH) {
            rpathAt = entry->d_un.d_val;
            hasRpath = true;
        } else if (entry->d_tag == DT_RUNPATH) {
            runpathAt = entry->d_un.d_val;
            hasRunpath = true;
        }
    }
    if (strings == nullptr)
        return;
    if (hasRunpath)
        runpath = strings + runpathAt;
    else if (hasRpath)
        rpath = strings + rpathAt;
}

// A list of folders as the loader reads one, $ORIGIN expanded to the
// program's folder. An empty or relative entry means the current folder to
// the platform, and one with another of the loader's tokens cannot be told
// apart from such an entry: both are left out.
void AppendFolders(std::vector<std::string> &folders, const std::string &list, const std::string &origin)
{
    size_t start = 0;
    for (;;) {
        const size_t end = list.find_first_of(":;", start);
        std::string entry = list.substr(start, end == std::string::npos ? std::string::npos : end - start);
        for (const char *token : {"${ORIGIN}", "$ORIGIN"})
            for (size_t at; (at = entry.find(token)) != std::string::npos;)
                entry.replace(at, std::strlen(token), origin);
        if (!entry.empty() && entry[0] == '/' && entry.find('$') == std::string::npos)
            folders.push_back(entry);
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
}

} // namespace

std::vector<std::string> PluginSearchFolders()
{
    std::vector<std::string> folders;
    const std::string own = ProgramFolder();
    if (!own.empty()) {
        folders.push_back(own);
        folders.push_back(own + "/" QUINTUNE_PLUGIN_RELATIVE_DIR);
    }
    return folders;
}

std::vector<std::string> PlatformSearchFolders()
{
    std::vector<std::string> folders;
    const std::string origin = ProgramFolder();
    std::string rpath, runpath;
    ProgramRunPaths(rpath, runpath);
    AppendFolders(folders, rpath, origin);
    if (const char *variable = std::getenv("LD_LIBRARY_PATH"))
        AppendFolders(folders, variable, origin);
    AppendFolders(folders, runpath, origin);
    // The loader's cache lists only files named lib*; a plug-in's name
    // never is one, so the default folders come next.
#ifdef QUINTUNE_MULTIARCH
    folders.push_back("/lib/" QUINTUNE_MULTIARCH);
    folders.push_back("/usr/lib/" QUINTUNE_MULTIARCH);
#endif
    folders.push_back("/lib");
    folders.push_back("/usr/lib");
    return folders;
}

namespace {

std::string LoaderError()
{
    const char *error = dlerror();
    return error != nullptr ? error : "the loader gave no reason";
}

std::string JoinFolders(const std::vector<std::string> &folders)
{
    std::string joined;
    for (const std::string &folder : folders) {
        if (folder.empty() || folder[0] != '/')
            continue;
        if (!joined.empty())
            joined += ", ";
        joined += folder;
    }
    return joined.empty() ? std::string("no folder") : joined;
}

// A library without the export stays loaded until it is freed.
bool LookUpGetInfo(TPluginLibrary &library)
{
    dlerror();
    library.GetInfo = reinterpret_cast<TGetInfo>(dlsym(library.Handle, TP_GETINFO_EXPORT));
    if (library.GetInfo == nullptr)
        library.Error = LoaderError();
    return library.GetInfo != nullptr;
}

} // namespace

bool LoadPlugin(TPluginLibrary &library, const char *fileName, const std::vector<std::string> &searchFolders)
{
    library.Handle = nullptr;
    library.GetInfo = nullptr;
    library.Error.clear();
    library.Name.clear();
    // We search as the platform would, so that where the file comes from
    // is known before dlopen: loading alone runs a library's code, and a
    // file in the current folder could be anything the user downloaded.
    // The first folder that holds the file decides; a file there that is
    // refused or fails to load is a failure, not a reason to look further.
    const std::string cwd = CurrentFolder();
    const std::string own = Canonical(ProgramFolder());
    std::vector<std::string> folders = searchFolders;
    for (std::string &folder : PlatformSearchFolders())
        folders.push_back(std::move(folder));
    for (const std::string &folder : folders) {
        if (folder.empty() || folder[0] != '/')
            continue;
        const std::string path = folder + "/" + fileName;
        if (access(path.c_str(), F_OK) != 0)
            continue;
        // Where the file really lives, links resolved. The program's own
        // folder stays its own when it is also the current one.
        const std::string real = Canonical(path);
        const std::string realFolder = real.empty() ? std::string() : std::filesystem::path(real).parent_path().string();
        if (realFolder.empty() || (realFolder == cwd && realFolder != own)) {
            library.Error = path + " lies in the current folder, which is never searched";
            return false;
        }
        // RTLD_NOW: a plug-in with unresolved symbols fails here, at
        // start-up, not in the middle of playback. RTLD_LOCAL: the three
        // plug-ins must not resolve each other's symbols; they meet only
        // through the records.
        library.Handle = dlopen(real.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (library.Handle == nullptr)
            library.Error = LoaderError();
        return library.Handle != nullptr && LookUpGetInfo(library);
    }
    library.Error = "not found in " + JoinFolders(folders);
    return false;
}

bool RecordIsComplete(const TPluginRecord &record)
{
    return record.Name != nullptr && record.OpenStream != nullptr && record.CloseStream != nullptr
        && record.GetFormat != nullptr && record.GetInfoText != nullptr && record.GetErrorText != nullptr
        && record.SetVolume != nullptr && record.GetLength != nullptr && record.GetPosition != nullptr
        && record.SetPosition != nullptr && record.PauseStream != nullptr && record.ResumeStream != nullptr
        && record.StopStream != nullptr && record.PlayStream != nullptr;
}

void FreePlugin(TPluginLibrary &library)
{
    if (library.Handle != nullptr)
        dlclose(library.Handle);
    library.Handle = nullptr;
    library.GetInfo = nullptr;
    library.Name.clear();
}
