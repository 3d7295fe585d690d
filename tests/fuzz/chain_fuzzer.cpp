// Arbitrary bytes through Feeder and Unpacker, driven as the Speaker drives
// them: open, format, stream text, length, decode to the end, seek to
// places chosen by the input, decode again, close. The two plug-ins are
// compiled in, their exports renamed, so that the fuzzer sees their
// coverage.

#include "FuzzChain.h"

#include <tonepath/plugin.h>

#include "text/Utf8.h"

#include <sys/mman.h>
#include <unistd.h>

#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>


namespace {

void Require(bool condition, const char *what)
{
    if (!condition) {
        std::fprintf(stderr, "chain contract broken: %s\n", what);
        std::abort();
    }
}

// A seek or a read takes at most what a file the fuzzer makes can hold,
// even with the sanitizers. Counted in the process's CPU time, the index
// pass's thread with it: on a loaded machine a worker at low priority can
// wait longer than that for the processor without doing anything wrong.
// A call that hangs without working is libFuzzer's -timeout's to catch.
constexpr double SlowestCall = 1.0;

double CpuSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

// Reads up to maxChunks chunks; returns the frames delivered.
long DecodeChunks(TPluginRecord &decoder, int frameBytes, long maxChunks)
{
    std::vector<char> buffer(16384);
    long frames = 0;
    for (long chunk = 0; chunk < maxChunks; ++chunk) {
        const double readStart = CpuSeconds();
        const int32_t got = decoder.ChainRead(&decoder, buffer.data(), int32_t(buffer.size()));
        Require(CpuSeconds() - readStart <= SlowestCall, "a read is quick");
        Require(got >= -1 && got <= int32_t(buffer.size()), "ChainRead count within the buffer");
        if (got <= 0) {
            if (got < 0)
                Require(decoder.ErrorCode != 0 && decoder.GetErrorText(&decoder) != nullptr,
                        "a failed read leaves an error");
            break;
        }
        Require(got % frameBytes == 0, "ChainRead delivers whole frames");
        frames += got / frameBytes;
    }
    return frames;
}

// The most sample frames size bytes of MPEG audio can decode to at a rate
// of outRate: every frame takes a 4-byte header and a byte of its own at
// the least (free format has no smallest bit rate), gives 1152 samples at
// the most, at 8 kHz at the lowest, converted up to outRate.
int64_t MostFramesIn(size_t size, uint32_t outRate)
{
    constexpr int64_t SmallestFrame = 5, MostSamples = 1152, LowestRate = 8000;
    return int64_t(size) / SmallestFrame * MostSamples * ((int64_t(outRate) + LowestRate - 1) / LowestRate);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const int fd = memfd_create("chain-input", MFD_CLOEXEC);
    if (fd < 0)
        return 0;
    for (size_t done = 0; done < size;) {
        const ssize_t wrote = write(fd, data + done, size - done);
        if (wrote <= 0)
            break;
        done += size_t(wrote);
    }
    const std::string path = "/proc/self/fd/" + std::to_string(fd);

    TFuzzChain chain(path.c_str());
    TPluginRecord &reader = chain.Reader;
    TPluginRecord &decoder = chain.Decoder;

    if (decoder.OpenStream(&decoder) == 0) {
        Require(decoder.Opened == 0 && decoder.Instance == nullptr, "a failed open leaves nothing open");
        Require(reader.ErrorCode != 0 || decoder.ErrorCode != 0, "a failed open names its error");
        TPluginRecord &failed = chain.Failed();
        const char *text = failed.GetErrorText(&failed);
        Require(text != nullptr && text[0] != '\0', "an error has a text");
        close(fd);
        return 0;
    }

    Require(decoder.Opened != 0, "an open decoder says so");
    const TPluginFormat *format = decoder.GetFormat(&decoder);
    Require(format != nullptr && format->Rate > 0 && format->BitsPerSample == 16 &&
                (format->Channels == 1 || format->Channels == 2),
            "a sane format");
    const int frameBytes = int(format->Channels) * 2;

    char text[TP_INFO_TEXT_SIZE];
    std::memset(text, 'x', sizeof text);
    decoder.GetInfoText(&decoder, text, sizeof text);
    Require(std::memchr(text, '\0', sizeof text) != nullptr, "the stream text ends in its buffer");
    char tiny[3] = {'x', 'x', 'x'};
    decoder.GetInfoText(&decoder, tiny, 2);
    Require(tiny[2] == 'x' && std::memchr(tiny, '\0', 2) != nullptr, "a small buffer is not overrun");
    const TPluginTags *tags = TpChainTagsOf(&decoder);
    Require(tags != nullptr && tags->Title != nullptr && tags->Artist != nullptr && tags->Album != nullptr
                && tags->Track >= 0,
            "an open stream has its tags, each a text");
    for (const char *field : {tags->Title, tags->Artist, tags->Album})
        Require(tptext::LossyUtf8(field, std::strlen(field)) == field, "a tag is valid UTF-8");

    // Rate counts position units, SampleRate frames: a unit may be several
    // frames, and the frames of a last partial unit play uncounted.
    Require(format->SampleRate >= format->Rate && format->SampleRate % format->Rate == 0,
            "a whole number of frames a unit");
    const int64_t unit = format->SampleRate / format->Rate;
    const int32_t length = decoder.GetLength(&decoder);
    Require(length >= 0, "a length");
    Require(int64_t(length) * unit <= MostFramesIn(size, format->SampleRate), "a length the bytes can hold");
    const long played = DecodeChunks(decoder, frameBytes, 1 << 20);
    Require(played < (int64_t(length) + 1) * unit, "no more frames play than the length says");

    // Seek targets from the input's own bytes.
    for (size_t i = 0; i < 3 && size >= 4 * (i + 1); ++i) {
        uint32_t raw;
        std::memcpy(&raw, data + size - 4 * (i + 1), sizeof raw);
        const int32_t target = length > 0 ? int32_t(raw % uint32_t(length + 1)) : 0;
        const double seekStart = CpuSeconds();
        decoder.SetPosition(&decoder, target);
        if (const double took = CpuSeconds() - seekStart; took > SlowestCall) {
            std::fprintf(stderr, "SetPosition(%d) of %d took %.1f s\n", int(target), int(length), took);
            Require(false, "a seek is quick");
        }
        // Exact on sound streams (the decoder's own tests hold it to that);
        // on a damaged one it must at least stay inside the stream.
        const int32_t landed = decoder.GetPosition(&decoder);
        Require(landed >= 0 && landed <= length, "a seek lands inside the stream");
        const long after = DecodeChunks(decoder, frameBytes, 4);
        Require(after < (int64_t(length) - landed + 1) * unit, "no more frames play after a seek than are left");
    }

    decoder.CloseStream(&decoder);
    Require(decoder.Opened == 0 && decoder.Instance == nullptr && reader.Instance == nullptr,
            "close gives everything back");
    close(fd);
    return 0;
}
