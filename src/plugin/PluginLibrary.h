#pragma once

#include <tonepath/plugin.h>

#include <string>
#include <vector>

// One loaded plug-in library and its GetInfo export.
struct TPluginLibrary {
    void *Handle = nullptr;
    TGetInfo GetInfo = nullptr;
    // Why the last load failed, for the log: the loader's own words.
    std::string Error;
    // The plug-in's display name, copied from its description record once
    // at load: what the host shows, so that no box or About reads the
    // plug-in's own text again.
    std::string Name;
};

// The folders searched before the platform's own search of the plain name,
// in order: the program's own folder, then the installed plug-in folder
// (found relative to the program: <prefix>/bin/../lib/.../quintune).
std::vector<std::string> PluginSearchFolders();

// Where the platform's search of a plain name would look after those, in
// its order: the program's DT_RPATH (only without a DT_RUNPATH),
// LD_LIBRARY_PATH, the program's DT_RUNPATH, the default library folders
// with their multiarch forms. Relative and empty entries, which stand for
// the current folder, are left out.
std::vector<std::string> PlatformSearchFolders();

// Looks for fileName in folders, then in the platform's folders above, in
// order, and loads the first one found, then looks up "GetInfo". A file that lives in the current
// folder (links resolved) is refused before it is loaded, unless that
// folder is the program's own. False when the library is not found,
// refused, cannot be loaded or lacks the export, with the reason in Error;
// in the last case Handle stays set and the library stays loaded until it
// is freed.
bool LoadPlugin(TPluginLibrary &library, const char *fileName,
                const std::vector<std::string> &folders = PluginSearchFolders());

// Whether GetInfo filled Name and all thirteen entry points: the host would
// jump to address 0 at the first use of a missing one.
bool RecordIsComplete(const TPluginRecord &record);

// Frees the library if loaded and clears Handle, GetInfo and Name.
void FreePlugin(TPluginLibrary &library);
