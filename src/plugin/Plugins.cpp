#include "plugin/Plugins.h"

#include "plugin/PluginName.h"

#include <cstdio>
#include <string>

TPluginLibrary ReaderLib;
TPluginLibrary DecoderLib;
TPluginLibrary OutputLib;

TGuardedRecord ReaderDescription;
TGuardedRecord DecoderDescription;
TGuardedRecord OutputDescription;
TPluginRecord &ReaderInfo = ReaderDescription;
TPluginRecord &DecoderInfo = DecoderDescription;
TPluginRecord &OutputInfo = OutputDescription;

const char *const ReaderFileName = TP_READER_FILE_NAME;
const char *const DecoderFileName = TP_DECODER_FILE_NAME;
const char *const OutputFileName = TP_OUTPUT_FILE_NAME;

const char *const IncompleteRecordError = "its GetInfo left Name or an entry point empty";
const char *const RecordOverrunError = "its GetInfo wrote past the end of the record";

const char *FillRecord(const TPluginLibrary &library, TGuardedRecord &block)
{
    ArmGuard(block);
    library.GetInfo(&block);
    // Checked first: a GetInfo that overran may also have left the record
    // itself in any state.
    if (!GuardIsIntact(block))
        return RecordOverrunError;
    if (!RecordIsComplete(block))
        return IncompleteRecordError;
    return nullptr;
}

void ReportLoadFailure(THostUi &ui, const char *fileName, const std::string &reason)
{
    std::fprintf(stderr, "quintune: can't load %s: %s\n", fileName, reason.c_str());
    ui.ShowMessage(std::string("Can't load ") + fileName, "Error", TMessageIcon::Error);
    ui.Terminate();
}

namespace {

struct TRole {
    TPluginLibrary &library;
    TGuardedRecord &description;
    const char *fileName;
};

// Fills the description record and takes the name from it, the one time
// the host reads a plug-in's Name.
const char *Describe(const TRole &role)
{
    if (const char *refused = FillRecord(role.library, role.description))
        return refused;
    const TNameCopy copied = CopyPluginName(role.description.Name, role.library.Name);
    return copied == TNameCopy::Copied ? nullptr : NameRefusal(copied);
}

} // namespace

bool LoadPlugins(THostUi &ui, const std::vector<std::string> &folders)
{
    ReaderLib.Handle = nullptr;
    DecoderLib.Handle = nullptr;
    OutputLib.Handle = nullptr;

    const TRole roles[] = {
        {ReaderLib, ReaderDescription, ReaderFileName},
        {DecoderLib, DecoderDescription, DecoderFileName},
        {OutputLib, OutputDescription, OutputFileName},
    };
    for (const auto &role : roles) {
        if (!LoadPlugin(role.library, role.fileName, folders)) {
            ReportLoadFailure(ui, role.fileName, role.library.Error);
            return false;
        }
    }
    // All three are loaded before any description is filled. A refused
    // description fails like a library that does not load; the slots
    // would crash on it later.
    for (const auto &role : roles) {
        if (const char *refused = Describe(role)) {
            ReportLoadFailure(ui, role.fileName, refused);
            return false;
        }
    }
    return true;
}

void UnloadPlugins()
{
    // Reverse of the load order: a later library may still hold pointers
    // into an earlier one's records until it is gone.
    FreePlugin(OutputLib);
    FreePlugin(DecoderLib);
    FreePlugin(ReaderLib);
}
