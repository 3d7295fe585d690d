#pragma once

#include <tonepath/plugin.h>

#include <string>
#include <vector>

// One loaded plug-in library and its GetInfo export.
struct TPluginLibrary {
    void *Handle = nullptr;
    TGetInfo GetInfo = nullptr;
};

// The folders searched before the platform's own search of the plain name,
// in order: the program's own folder, then the installed plug-in folder
// (found relative to the program: <prefix>/bin/../lib/.../quintune).
std::vector<std::string> PluginSearchFolders();

// Searches these folders in place of the two above (tests use it); an
// empty list restores them.
void SetPluginFolders(std::vector<std::string> folders);

// Loads fileName and looks up "GetInfo". False when the library cannot be
// loaded or lacks the export; in the latter case Handle stays set and the
// library stays loaded until it is freed.
bool LoadPlugin(TPluginLibrary &library, const char *fileName);

// Frees the library if loaded and clears both fields.
void FreePlugin(TPluginLibrary &library);
