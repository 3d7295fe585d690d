#pragma once

// Loads the real Speaker.tpx and reads what its file sink wrote.

#include "SynthDecoder.h"

#include <tonepath/plugin.h>

#include <dlfcn.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <unistd.h>
#include <vector>

// The library stays loaded for the life of the process, as in the host.
inline TGetInfo SpeakerGetInfo(const std::string &path, std::string *error = nullptr)
{
    void *handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        if (error != nullptr)
            *error = dlerror();
        return nullptr;
    }
    return reinterpret_cast<TGetInfo>(dlsym(handle, TP_GETINFO_EXPORT));
}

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

inline std::string SinkFileName(const std::string &folder, const TPluginRecord *record, int n)
{
    char name[80];
    std::snprintf(name, sizeof name, "speaker-0x%016llx-%d.wav",
                  static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(record)), n);
    return folder + "/" + name;
}

struct TWav {
    uint32_t Rate = 0;
    uint16_t Channels = 0;
    std::vector<int16_t> Samples;
    size_t Frames() const { return Channels ? Samples.size() / Channels : 0; }
};

inline uint32_t Le32(const unsigned char *p) { return p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24; }
inline uint16_t Le16(const unsigned char *p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

// Reads a sink file; fails (with why) unless its header sizes match the
// file exactly.
inline std::optional<TWav> ReadWav(const std::string &path, std::string &why)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        why = "cannot open " + path;
        return std::nullopt;
    }
    std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (bytes.size() < 44 || std::memcmp(bytes.data(), "RIFF", 4) != 0 || std::memcmp(bytes.data() + 8, "WAVEfmt ", 8) != 0 ||
        std::memcmp(bytes.data() + 36, "data", 4) != 0) {
        why = "not a plain WAV header";
        return std::nullopt;
    }
    const unsigned char *h = bytes.data();
    if (Le32(h + 4) != bytes.size() - 8 || Le32(h + 40) != bytes.size() - 44) {
        why = "header sizes " + std::to_string(Le32(h + 4)) + "/" + std::to_string(Le32(h + 40)) +
              " do not match the file size " + std::to_string(bytes.size());
        return std::nullopt;
    }
    if (Le16(h + 20) != 1 || Le16(h + 34) != 16 || Le32(h + 16) != 16) {
        why = "not 16-bit PCM";
        return std::nullopt;
    }
    TWav wav;
    wav.Channels = Le16(h + 22);
    wav.Rate = Le32(h + 24);
    if (wav.Channels == 0 || Le16(h + 32) != wav.Channels * 2 || Le32(h + 28) != wav.Rate * wav.Channels * 2) {
        why = "inconsistent format fields";
        return std::nullopt;
    }
    wav.Samples.resize((bytes.size() - 44) / 2);
    for (size_t i = 0; i < wav.Samples.size(); ++i)
        wav.Samples[i] = static_cast<int16_t>(Le16(h + 44 + 2 * i));
    return wav;
}

// A fresh folder, removed again with everything in it.
struct TTempFolder {
    TTempFolder()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "speaker-XXXXXX").string();
        if (mkdtemp(pattern.data()) != nullptr)
            Path = pattern;
    }
    ~TTempFolder()
    {
        std::error_code ignored;
        if (!Path.empty())
            std::filesystem::remove_all(Path, ignored);
    }
    TTempFolder(const TTempFolder &) = delete;
    TTempFolder &operator=(const TTempFolder &) = delete;
    std::string Path;
};
