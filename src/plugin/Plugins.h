#pragma once

#include "plugin/HostUi.h"
#include "plugin/PluginLibrary.h"
#include "plugin/RecordGuard.h"

// The three plug-in libraries, loaded once for the whole run.
extern TPluginLibrary ReaderLib;
extern TPluginLibrary DecoderLib;
extern TPluginLibrary OutputLib;

// One description record per role, each with its guards behind it; only
// Name is ever read, once, into the library's Name.
extern TGuardedRecord ReaderDescription;
extern TGuardedRecord DecoderDescription;
extern TGuardedRecord OutputDescription;
extern TPluginRecord &ReaderInfo;
extern TPluginRecord &DecoderInfo;
extern TPluginRecord &OutputInfo;

extern const char *const ReaderFileName;  // "Feeder.tpx"
extern const char *const DecoderFileName; // "Unpacker.tpx"
extern const char *const OutputFileName;  // "Speaker.tpx"

// Loads reader, decoder and output in that order and fills their
// description records. The first library that fails stops the loading: one
// error box "Can't load <file>", then the request to end, and false. A
// description record that FillRecord refuses, or whose Name cannot be
// copied whole (see CopyPluginName), fails the same way, in role order.
// The libraries are looked for in folders first, as LoadPlugin does.
bool LoadPlugins(THostUi &ui, const std::vector<std::string> &folders = PluginSearchFolders());

// The reasons why a record is refused after a load that succeeded.
extern const char *const IncompleteRecordError;
extern const char *const RecordOverrunError;

// Fills block's record in place through the library's GetInfo, its guards
// armed just before. Null when the record can be used; else the reason:
// GetInfo wrote into the guards, or left Name or an entry point null.
const char *FillRecord(const TPluginLibrary &library, TGuardedRecord &block);

// The box "Can't load <file>" captioned "Error", then the request to end.
// The box keeps its short text; the reason goes to standard error, where
// whoever started the program can read it.
void ReportLoadFailure(THostUi &ui, const char *fileName, const std::string &reason);

// Frees the loaded libraries, output first.
void UnloadPlugins();
