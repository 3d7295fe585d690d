#pragma once

// Reads what the Speaker's file sink wrote: one reader for every test and
// benchmark, strict about the header so that a sink that leaves its sizes
// wrong fails whoever reads it.

#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

struct TWav {
    uint32_t Rate = 0;
    uint16_t Channels = 0;
    std::vector<int16_t> Samples; // interleaved

    size_t Frames() const { return Channels ? Samples.size() / Channels : 0; }
};

namespace wav_detail {
inline uint32_t Le32(const unsigned char *p) { return p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24; }
inline uint16_t Le16(const unsigned char *p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
} // namespace wav_detail

// Fails (with why) unless the file is 16-bit PCM whose header sizes match
// the file exactly. Open: the sink still writes the file, so its header may
// lag; the samples are all that follows it.
inline std::optional<TWav> ReadWav(const std::string &path, std::string &why, bool open = false)
{
    using wav_detail::Le16;
    using wav_detail::Le32;
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        why = "cannot open " + path;
        return std::nullopt;
    }
    std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (bytes.size() < 44 || std::memcmp(bytes.data(), "RIFF", 4) != 0 || std::memcmp(bytes.data() + 8, "WAVEfmt ", 8) != 0 ||
        std::memcmp(bytes.data() + 36, "data", 4) != 0) {
        why = path + ": not a plain WAV header";
        return std::nullopt;
    }
    const unsigned char *h = bytes.data();
    if (!open && (Le32(h + 4) != bytes.size() - 8 || Le32(h + 40) != bytes.size() - 44)) {
        why = path + ": header sizes " + std::to_string(Le32(h + 4)) + "/" + std::to_string(Le32(h + 40)) +
              " do not match the file size " + std::to_string(bytes.size());
        return std::nullopt;
    }
    if (Le16(h + 20) != 1 || Le16(h + 34) != 16 || Le32(h + 16) != 16) {
        why = path + ": not 16-bit PCM";
        return std::nullopt;
    }
    TWav wav;
    wav.Channels = Le16(h + 22);
    wav.Rate = Le32(h + 24);
    if (wav.Channels == 0 || Le16(h + 32) != wav.Channels * 2 || Le32(h + 28) != wav.Rate * wav.Channels * 2) {
        why = path + ": inconsistent format fields";
        return std::nullopt;
    }
    wav.Samples.resize((bytes.size() - 44) / 2);
    for (size_t i = 0; i < wav.Samples.size(); ++i)
        wav.Samples[i] = static_cast<int16_t>(Le16(h + 44 + 2 * i));
    return wav;
}

// The same, throwing why: a test fails with it, a benchmark stops with it.
inline TWav ReadWav(const std::string &path, bool open = false)
{
    std::string why;
    std::optional<TWav> wav = ReadWav(path, why, open);
    if (!wav)
        throw std::runtime_error(why);
    return *wav;
}
