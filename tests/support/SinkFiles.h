#pragma once

// Where the Speaker's file sink puts a stream: one file per output record
// and stream, numbered from 1. Written out here rather than shared with the
// Speaker, so that a change of the name is a change a test sees.

#include <tonepath/plugin.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>

inline std::string SinkFileName(const std::string &folder, const TPluginRecord *output, int stream = 1)
{
    char name[64];
    std::snprintf(name, sizeof name, "speaker-0x%016llx-%d.wav",
                  static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(output)), stream);
    return folder + "/" + name;
}

// The file of the output's latest stream, or "" when it has none.
inline std::string LatestSinkFile(const std::string &folder, const TPluginRecord *output)
{
    std::string latest;
    for (int stream = 1; stream < 100000; ++stream) {
        std::string name = SinkFileName(folder, output, stream);
        if (!std::filesystem::exists(name))
            break;
        latest = std::move(name);
    }
    return latest;
}
