// Prints one line per file of what the chain makes of it: the open's
// outcome, the format, the stream text, the length, and a digest of the
// whole decode and of what plays after a few seeks. Two builds whose lines
// match decode every file alike; diff their outputs after a change to the
// decoder that should change nothing.

#include "FuzzChain.h"

#include <tonepath/plugin.h>

#include <algorithm>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>


namespace {

// FNV-1a over the bytes delivered, and their count.
struct TDigest {
    uint64_t Hash = 1469598103934665603ull;
    int64_t Bytes = 0;
    bool Failed = false;

    void Add(const char *data, int32_t size)
    {
        for (int32_t i = 0; i < size; ++i)
            Hash = (Hash ^ uint8_t(data[i])) * 1099511628211ull;
        Bytes += size;
    }
};

TDigest Decode(TPluginRecord &decoder, long maxChunks)
{
    TDigest digest;
    std::vector<char> buffer(16384);
    for (long chunk = 0; chunk < maxChunks; ++chunk) {
        const int32_t got = decoder.ChainRead(&decoder, buffer.data(), int32_t(buffer.size()));
        if (got < 0)
            digest.Failed = true;
        if (got <= 0)
            break;
        digest.Add(buffer.data(), got);
    }
    return digest;
}

void PrintDigest(const char *what, const TDigest &digest)
{
    std::printf(" %s=%016" PRIx64 "/%" PRId64 "%s", what, digest.Hash, digest.Bytes, digest.Failed ? "!" : "");
}

void DigestFile(const std::string &path)
{
    TFuzzChain chain(path.c_str());
    TPluginRecord &decoder = chain.Decoder;
    std::printf("%s", path.c_str());
    if (decoder.OpenStream(&decoder) == 0) {
        TPluginRecord &failed = chain.Failed();
        std::printf(" failed \"%s\"\n", failed.GetErrorText(&failed));
        return;
    }
    const TPluginFormat *format = decoder.GetFormat(&decoder);
    char text[TP_INFO_TEXT_SIZE] = "";
    decoder.GetInfoText(&decoder, text, sizeof text);
    const int32_t length = decoder.GetLength(&decoder);
    std::printf(" %u/%u/%u/%u \"%s\" length=%d", unsigned(format->Rate), unsigned(format->SampleRate),
                unsigned(format->Channels), unsigned(format->BitsPerSample), text, int(length));
    PrintDigest("all", Decode(decoder, 1L << 20));
    for (int k = 1; k <= 4; ++k) {
        const int32_t target = int32_t(int64_t(length) * k / 5);
        decoder.SetPosition(&decoder, target);
        std::printf(" @%d->%d", int(target), int(decoder.GetPosition(&decoder)));
        PrintDigest("", Decode(decoder, 8));
    }
    std::printf("\n");
    decoder.CloseStream(&decoder);
}

} // namespace

int main(int argc, char **argv)
{
    std::vector<std::string> paths;
    for (int i = 1; i < argc; ++i) {
        std::error_code error;
        if (std::filesystem::is_regular_file(argv[i], error)) {
            paths.emplace_back(argv[i]);
            continue;
        }
        for (const auto &entry : std::filesystem::recursive_directory_iterator(argv[i], error))
            if (entry.is_regular_file())
                paths.push_back(entry.path().string());
    }
    std::sort(paths.begin(), paths.end());
    for (const auto &path : paths) {
        DigestFile(path);
        std::fflush(stdout);
    }
    std::fprintf(stderr, "%zu files\n", paths.size());
    return paths.empty() ? 1 : 0;
}
