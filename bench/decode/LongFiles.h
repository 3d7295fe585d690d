#pragma once

// The long files the open and seek benchmarks share, made once with sox,
// lame and cat into the build folder and kept there (about 3.3 GB).

#include "Audio.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace longfiles {

const std::string Dir = LONG_FILES_DIR;
const std::string Tagged10min = Dir + "/tagged-600s-320k.mp3";
const std::string Tagged3h = Dir + "/tagged-3h-128k.mp3";
const std::string TaglessPiece = Dir + "/piece-180s-320k-tagless.mp3";
const std::string Tagless3h = Dir + "/tagless-3h-320k.mp3";
// Each piece as lame writes it with a title: an ID3v2 tag, the Info frame,
// the audio, an ID3v1 tag; joined as cat joins them.
const std::string Id3Piece = Dir + "/piece-180s-128k-id3.mp3";
const std::string JoinedId3 = Dir + "/joined-250x180s-128k-id3.mp3";
const std::string SmallPiece = Dir + "/piece-60s-24k-8k-tagless.mp3";
const std::string Tagless30hSmall = Dir + "/tagless-30h-24k-8k.mp3";
// 138 tagless 3-minute pieces behind the Info frame of the 10-minute file,
// its counts set to the whole: a tagged file of about 1 GB.
const std::string TaggedGigabyte = Dir + "/tagged-7h-320k-1gb.mp3";

inline uint32_t Word(const std::vector<char> &bytes, size_t at)
{
    uint32_t value = 0;
    for (size_t i = 0; i < 4; ++i)
        value = value << 8 | uint8_t(bytes[at + i]);
    return value;
}

inline void Put(std::vector<char> &bytes, size_t at, uint32_t value)
{
    for (size_t i = 0; i < 4; ++i)
        bytes[at + i] = char(value >> (24 - 8 * i));
}

// The frames of a tagless MPEG-1 Layer III file of one bit rate, counted
// by their headers.
inline int64_t CountFrames(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    static const int Kbits[16] = {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 0};
    int64_t frames = 0;
    for (size_t at = 0; at + 4 <= bytes.size(); ++frames) {
        const auto b2 = uint8_t(bytes[at + 2]);
        if (uint8_t(bytes[at]) != 0xFF || Kbits[b2 >> 4] == 0)
            return -1;
        at += size_t(144 * Kbits[b2 >> 4] * 1000 / 44100 + ((b2 >> 1) & 1));
    }
    return frames;
}

// The tagged file of about 1 GB (see TaggedGigabyte): the Info frame's
// frame and byte counts, and its CRC, made to cover copies of piece.
inline bool TaggedCopy(const std::string &path, const std::string &tagged, const std::string &piece, int copies)
{
    if (std::filesystem::exists(path))
        return true;
    std::ifstream in(tagged, std::ios::binary);
    std::vector<char> frame(4);
    constexpr size_t Tag = 4 + 32, Extension = Tag + 120;
    const int64_t pieceFrames = CountFrames(piece);
    // A 320 kbit/s frame at 44.1 kHz: 1044 bytes, 1045 with padding.
    if (!in.read(frame.data(), 4) || uint8_t(frame[2]) >> 4 != 14)
        return false;
    frame.resize(1044 + ((uint8_t(frame[2]) >> 1) & 1));
    if (!in.read(&frame[4], std::streamsize(frame.size() - 4)) || memcmp(&frame[Tag], "Info", 4) != 0
        || Word(frame, Tag + 4) != 15 || pieceFrames <= 0)
        return false;
    Put(frame, Tag + 8, uint32_t(pieceFrames * copies));
    const uint64_t bytes = frame.size() + std::filesystem::file_size(piece) * uint64_t(copies);
    Put(frame, Tag + 12, uint32_t(bytes));
    Put(frame, Extension + 28, uint32_t(bytes));
    unsigned crc = 0;
    for (size_t i = 0; i < Extension + 34; ++i) {
        crc ^= uint8_t(frame[i]);
        for (int bit = 0; bit < 8; ++bit)
            crc = crc & 1 ? (crc >> 1) ^ 0xA001 : crc >> 1;
    }
    frame[Extension + 34] = char(crc >> 8);
    frame[Extension + 35] = char(crc);
    const std::string head = path + ".head";
    std::ofstream(head, std::ios::binary).write(frame.data(), std::streamsize(frame.size()));
    const std::string command = "{ cat '" + head + "'; for i in $(seq " + std::to_string(copies) + "); do cat '"
        + piece + "'; done; } > '" + path + ".part' && mv '" + path + ".part' '" + path + "' && rm -f '" + head + "'";
    return std::system(command.c_str()) == 0;
}

inline bool MakeLongFiles()
{
    return MakeAudio(Tagged10min, 600, "-b 320") && MakeAudio(Tagged3h, 10800, "-b 128")
           && MakeAudio(TaglessPiece, 180, "-t -b 320") && JoinAudio(Tagless3h, TaglessPiece, 60)
           && MakeAudio(Id3Piece, 180, "-b 128 --add-id3v2 --tt Piece --ta Quintune")
           && JoinAudio(JoinedId3, Id3Piece, 250) && MakeAudio(SmallPiece, 60, "-t -b 8 -m m --resample 24")
           && JoinAudio(Tagless30hSmall, SmallPiece, 1800)
           && TaggedCopy(TaggedGigabyte, Tagged10min, TaglessPiece, 138);
}

} // namespace longfiles
