#pragma once

// The real Feeder and Unpacker, loaded from the build's program folder and
// linked by hand the way the host links a slot: decoder.Source = &reader.

#include <tonepath/plugin.h>

#include <cstring>
#include <dlfcn.h>
#include <stdexcept>
#include <string>
#include <vector>

class TLoadedPlugin {
public:
    explicit TLoadedPlugin(const std::string &fileName)
    {
        std::string path = std::string(QUINTUNE_BIN_DIR) + "/" + fileName;
        Handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!Handle)
            throw std::runtime_error("cannot load " + path);
        GetInfo = reinterpret_cast<TGetInfo>(dlsym(Handle, TP_GETINFO_EXPORT));
        if (!GetInfo)
            throw std::runtime_error("no GetInfo in " + path);
    }
    ~TLoadedPlugin() { dlclose(Handle); }
    TLoadedPlugin(const TLoadedPlugin &) = delete;
    TLoadedPlugin &operator=(const TLoadedPlugin &) = delete;

    // A record as the host makes one: zero-filled, then GetInfo.
    void Fill(TPluginRecord &record) const
    {
        std::memset(&record, 0, sizeof record);
        GetInfo(&record);
    }

    void *Handle = nullptr;
    TGetInfo GetInfo = nullptr;
};

class TChain {
public:
    TChain()
    {
        Feeder.Fill(Reader);
        Unpacker.Fill(Decoder);
        Reader.ReaderOption = TP_READER_OPTION;
        Decoder.Source = &Reader;
    }
    ~TChain()
    {
        if (Decoder.Instance)
            Decoder.CloseStream(&Decoder);
        if (Reader.Instance)
            Reader.CloseStream(&Reader);
    }
    TChain(const TChain &) = delete;
    TChain &operator=(const TChain &) = delete;

    bool Open(const std::string &path)
    {
        FileName = path;
        Reader.FileName = FileName.c_str();
        return Decoder.OpenStream(&Decoder) != 0;
    }

    int Channels() const { return int(Decoder.GetFormat(const_cast<TPluginRecord *>(&Decoder))->Channels); }

    // Reads whole frames in chunks of chunkBytes until the end or an error;
    // returns the samples, or stops early with *error set.
    std::vector<int16_t> ReadAll(int32_t chunkBytes = 16384, bool *error = nullptr, size_t maxSamples = SIZE_MAX)
    {
        std::vector<int16_t> out;
        std::vector<int16_t> chunk(size_t(chunkBytes) / 2 + 1);
        if (error)
            *error = false;
        while (out.size() < maxSamples) {
            int32_t got = Decoder.ChainRead(&Decoder, chunk.data(), chunkBytes);
            if (got < 0) {
                if (error)
                    *error = true;
                break;
            }
            if (got == 0)
                break;
            out.insert(out.end(), chunk.begin(), chunk.begin() + got / 2);
        }
        return out;
    }

    TLoadedPlugin Feeder{TP_READER_FILE_NAME};
    TLoadedPlugin Unpacker{TP_DECODER_FILE_NAME};
    TPluginRecord Reader{};
    TPluginRecord Decoder{};
    std::string FileName;
};
