#pragma once

// The real Feeder and Unpacker, loaded from the build's program folder and
// linked by hand the way the host links a slot: decoder.Source = &reader.

#include "support/LoadedPlugin.h"

#include <tonepath/plugin.h>

#include <cstdint>
#include <string>
#include <vector>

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
