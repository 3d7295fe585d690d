#pragma once

// The real Speaker.tpx on a synthetic decoder, and what its file sink wrote.

#include "SynthDecoder.h"

#include "support/LoadedPlugin.h"
#include "support/SinkFiles.h"
#include "support/TempFolder.h"
#include "support/Wav.h"

#include <tonepath/plugin.h>

// One output record chained to a synthetic decoder, as a slot links them.
struct TOutput {
    TOutput(TGetInfo getInfo, TSynthDecoder &decoder)
    {
        getInfo(&Record);
        Record.Source = &decoder.Record;
    }
    TOutput(const TOutput &) = delete;
    TOutput &operator=(const TOutput &) = delete;
    TPluginRecord Record{};
    TPluginRecord *operator->() { return &Record; }
};
