#pragma once

// The audio fixtures made by tests/fixtures/make-fixtures.sh, and the
// independent oracle: the mpg123 command-line player's own decode.

#include "support/TempFolder.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

inline std::string FixturePath(const std::string &name) { return std::string(FIXTURE_DIR) + "/" + name; }

inline std::vector<char> FileBytes(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot read " + path);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// "<file> <frames of the synthesized source>" per line.
inline std::map<std::string, int64_t> SourceFrames()
{
    std::map<std::string, int64_t> frames;
    std::ifstream in(FixturePath("manifest.txt"));
    std::string name;
    int64_t count = 0;
    while (in >> name >> count)
        frames[name] = count;
    return frames;
}

// The PCM of `mpg123 -q -s --gapless -e s16 <path>`: signed 16-bit native
// samples in the stream's own rate and channels (or two with stereo, as
// the Speaker plays every stream), gapless like our decoder. Run without a
// shell, the path passed as one argument.
inline std::vector<int16_t> OracleDecode(const std::string &path, bool stereo = false)
{
    int fds[2];
    if (pipe(fds) != 0)
        throw std::runtime_error("pipe failed");
    pid_t pid = fork();
    if (pid < 0)
        throw std::runtime_error("fork failed");
    if (pid == 0) {
        dup2(fds[1], 1);
        close(fds[0]);
        close(fds[1]);
        if (stereo)
            execl("/usr/bin/mpg123", "mpg123", "-q", "-s", "--gapless", "-e", "s16", "--stereo", path.c_str(),
                  static_cast<char *>(nullptr));
        else
            execl("/usr/bin/mpg123", "mpg123", "-q", "-s", "--gapless", "-e", "s16", path.c_str(), static_cast<char *>(nullptr));
        _exit(127);
    }
    close(fds[1]);
    std::vector<char> bytes;
    char chunk[65536];
    for (;;) {
        ssize_t got = read(fds[0], chunk, sizeof chunk);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        bytes.insert(bytes.end(), chunk, chunk + got);
    }
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        throw std::runtime_error("mpg123 failed on " + path);
    std::vector<int16_t> samples(bytes.size() / 2);
    std::memcpy(samples.data(), bytes.data(), samples.size() * 2);
    return samples;
}

// A private copy of a fixture in a fresh temporary folder, removed again
// with the object: for tests that truncate, replace or delete the file.
class TScratchCopy {
public:
    explicit TScratchCopy(const std::string &fixture) : Path((Temp.Path / "copy.mp3").string())
    {
        std::filesystem::copy_file(FixturePath(fixture), Path);
    }

    TTempFolder Temp;
    std::string Path;
};
