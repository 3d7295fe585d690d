#include "plugin/Plugins.h"

#include <cstdio>
#include <string>

TPluginLibrary ReaderLib;
TPluginLibrary DecoderLib;
TPluginLibrary OutputLib;

TPluginRecord ReaderInfo;
TPluginRecord DecoderInfo;
TPluginRecord OutputInfo;

const char *const ReaderFileName = TP_READER_FILE_NAME;
const char *const DecoderFileName = TP_DECODER_FILE_NAME;
const char *const OutputFileName = TP_OUTPUT_FILE_NAME;

const char *const IncompleteRecordError = "its GetInfo left Name or an entry point empty";

void ReportLoadFailure(THostUi &ui, const char *fileName, const std::string &reason)
{
    std::fprintf(stderr, "quintune: can't load %s: %s\n", fileName, reason.c_str());
    ui.ShowMessage(std::string("Can't load ") + fileName, "Error", TMessageIcon::Error);
    ui.Terminate();
}

bool LoadPlugins(THostUi &ui, const std::vector<std::string> &folders)
{
    ReaderLib.Handle = nullptr;
    DecoderLib.Handle = nullptr;
    OutputLib.Handle = nullptr;

    const struct {
        TPluginLibrary &library;
        const char *fileName;
    } roles[] = {
        {ReaderLib, ReaderFileName},
        {DecoderLib, DecoderFileName},
        {OutputLib, OutputFileName},
    };
    for (const auto &role : roles) {
        if (!LoadPlugin(role.library, role.fileName, folders)) {
            ReportLoadFailure(ui, role.fileName, role.library.Error);
            return false;
        }
    }

    ReaderLib.GetInfo(&ReaderInfo);
    DecoderLib.GetInfo(&DecoderInfo);
    OutputLib.GetInfo(&OutputInfo);
    // A description without its name or an entry point fails like a
    // library that does not load; the slots would crash on it later.
    const struct {
        const TPluginRecord &record;
        const char *fileName;
    } descriptions[] = {
        {ReaderInfo, ReaderFileName},
        {DecoderInfo, DecoderFileName},
        {OutputInfo, OutputFileName},
    };
    for (const auto &description : descriptions) {
        if (!RecordIsComplete(description.record)) {
            ReportLoadFailure(ui, description.fileName, IncompleteRecordError);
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
