#pragma once

// MPEG files with ID3 tags, made at test time: audio from sox and lame,
// tags either written by lame or by the small writers below, which put in
// exactly the bytes a case needs (any text encoding, bytes that are not
// valid in it).

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace tagged {

// seconds of a 440 Hz tone, 44.1 kHz stereo, encoded by lame with
// lameOptions (which may hold its own tag options; words in single
// quotes); true when the file was made.
inline bool MakeMp3(const std::string &path, double seconds, const std::string &lameOptions)
{
    const std::string command = "sox -R -D -n -r 44100 -c 2 -b 16 -t wav - synth " + std::to_string(seconds)
        + " sine 440 gain -6 2>/dev/null | lame --quiet " + lameOptions + " - '" + path + "' 2>/dev/null";
    return std::system(command.c_str()) == 0;
}

// One ID3v2.3 text frame: its id and its body, the encoding byte first
// (0 Latin-1, 1 UTF-16 with a byte order mark, 3 UTF-8 as ID3v2.4 has it).
struct TFrame {
    std::string Id;
    std::string Body;
};

inline std::string Latin1Body(const std::string &bytes)
{
    return std::string(1, '\0') + bytes;
}

// An ID3v2.3 tag holding the frames, without padding; version 4 makes it
// ID3v2.4, whose frame sizes are syncsafe as well and whose text frames
// may hold several values apart by NULs.
inline std::string Id3v2(const std::vector<TFrame> &frames, int version = 3)
{
    std::string body;
    for (const TFrame &f : frames) {
        const uint32_t n = uint32_t(f.Body.size());
        body += f.Id.substr(0, 4);
        for (int shift : {24, 16, 8, 0})
            body += version == 4 ? char((n >> (shift / 8 * 7)) & 0x7F) : char((n >> shift) & 0xFF);
        body += std::string(2, '\0');
        body += f.Body;
    }
    const uint32_t n = uint32_t(body.size());
    std::string tag = "ID3";
    tag += char(version);
    tag += char(0);
    tag += char(0);
    for (int shift : {21, 14, 7, 0})
        tag += char((n >> shift) & 0x7F); // syncsafe
    return tag + body;
}

// A 128-byte ID3v1 tag; the fields' bytes as given (ID3v1 is Latin-1), cut
// to 30. A track number above 0 makes it ID3v1.1.
inline std::string Id3v1(const std::string &title, const std::string &artist, const std::string &album,
                         int track = 0)
{
    const auto field = [](const std::string &s, size_t size) {
        std::string f = s.substr(0, size);
        f.resize(size, '\0');
        return f;
    };
    std::string tag = "TAG" + field(title, 30) + field(artist, 30) + field(album, 30) + field("2027", 4);
    std::string comment = field("made by a test", 30);
    if (track > 0) {
        comment[28] = '\0';
        comment[29] = char(track);
    }
    tag += comment;
    tag += char(12); // genre: Other
    return tag;
}

inline std::string ReadAll(const std::string &path)
{
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    std::string bytes(in ? size_t(in.tellg()) : 0, '\0');
    in.seekg(0);
    in.read(bytes.data(), std::streamsize(bytes.size()));
    return in ? bytes : std::string();
}

// front, the audio of the tagless file audio, then back, as path.
inline bool Wrap(const std::string &path, const std::string &front, const std::string &audio, const std::string &back)
{
    const std::string bytes = ReadAll(audio);
    if (bytes.empty())
        return false;
    std::ofstream out(path, std::ios::binary);
    out << front << bytes << back;
    return bool(out);
}

} // namespace tagged
