#pragma once

// The benchmarks' audio, made from synthesized signals: sox synthesizes,
// lame encodes, cat joins. A file already there is kept, so that a folder
// that outlives the run makes the files once.

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

inline bool MakeAudio(const std::string &path, int seconds, const std::string &lameOptions)
{
    if (std::filesystem::exists(path))
        return true;
    std::error_code error;
    std::filesystem::create_directories(std::filesystem::path(path).parent_path(), error);
    const std::string part = path + ".part";
    const std::string command = "sox -R -D -n -r 44100 -c 2 -b 16 -t wav - synth " + std::to_string(seconds)
        + " sine 100-4000 sine 3000-200 gain -6 2>/dev/null | lame --quiet " + lameOptions + " - '" + part + "'";
    if (std::system(command.c_str()) != 0)
        return false;
    std::filesystem::rename(part, path, error);
    return !error;
}

// copies of piece, joined as cat joins them; each keeps its own tags.
inline bool JoinAudio(const std::string &path, const std::string &piece, int copies)
{
    if (std::filesystem::exists(path))
        return true;
    const std::string part = path + ".part";
    const std::string command = "for i in $(seq " + std::to_string(copies) + "); do cat '" + piece + "'; done > '"
        + part + "'";
    if (std::system(command.c_str()) != 0)
        return false;
    std::error_code error;
    std::filesystem::rename(part, path, error);
    return !error;
}

// Brings a file into the page cache, as the figures are taken there.
inline void Warm(const std::string &path)
{
    std::vector<char> buffer(1 << 20);
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return;
    while (read(fd, buffer.data(), buffer.size()) > 0) {
    }
    close(fd);
}
