/*
 * Streams 16-bit PCM samples to a file behind a 44-byte header. Opening writes the header for zero
 * data and moves the file offset past it; samples are then appended there while a byte count grows
 * in memory. Only a header update puts that count on disk, and closing makes a last one.
 */
#include "WavSink.h"

#include <fcntl.h>
#include <unistd.h>

#include <bit>
#include <cerrno>
#include <cstring>
#include <vector>

namespace {

constexpr size_t kHeaderSize = 44;
// The RIFF size fields are 32 bits; past that the header saturates.
constexpr uint64_t kMaxData = 0xFFFFFFFFull - 36;

void Put16(unsigned char *p, uint16_t v)
{
    p[0] = static_cast<unsigned char>(v);
    p[1] = static_cast<unsigned char>(v >> 8);
}

void Put32(unsigned char *p, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<unsigned char>(v >> (8 * i));
}

} // namespace

bool TWavSink::Open(const char *path, uint32_t rate, uint16_t channels)
{
    Close();
    Fd = ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (Fd < 0)
        return false;
    Rate = rate;
    Channels = channels;
    DataBytes = 0;
    if (!UpdateHeader()) {
        ::close(Fd);
        Fd = -1;
        return false;
    }
    // The header went out through pwrite, which leaves the file offset at 0; without this seek the
    // first samples would overwrite it.
    return ::lseek(Fd, static_cast<off_t>(kHeaderSize), SEEK_SET) == static_cast<off_t>(kHeaderSize);
}

bool TWavSink::WriteAll(const void *data, size_t size)
{
    const char *p = static_cast<const char *>(data);
    while (size > 0) {
        const ssize_t n = ::write(Fd, p, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        p += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

bool TWavSink::Write(const int16_t *frames, size_t count)
{
    if (Fd < 0)
        return false;
    const size_t samples = count * Channels;
    bool ok;
    if constexpr (std::endian::native == std::endian::little) {
        ok = WriteAll(frames, samples * sizeof(int16_t));
    } else {
        // WAV samples are little-endian and the caller's buffer is const, so the swap needs a
        // copy.
        std::vector<int16_t> swapped(frames, frames + samples);
        for (int16_t &s : swapped)
            s = static_cast<int16_t>(__builtin_bswap16(static_cast<uint16_t>(s)));
        ok = WriteAll(swapped.data(), samples * sizeof(int16_t));
    }
    if (ok)
        DataBytes += samples * sizeof(int16_t);
    return ok;
}

bool TWavSink::UpdateHeader()
{
    if (Fd < 0)
        return false;
    const uint32_t data = static_cast<uint32_t>(DataBytes < kMaxData ? DataBytes : kMaxData);
    const uint16_t block = static_cast<uint16_t>(Channels * 2);
    unsigned char h[kHeaderSize];
    std::memcpy(h, "RIFF", 4);
    // Counts the bytes after this field: 400 bytes of data give 436.
    Put32(h + 4, 36 + data);
    std::memcpy(h + 8, "WAVEfmt ", 8);
    Put32(h + 16, 16);
    Put16(h + 20, 1);
    Put16(h + 22, Channels);
    Put32(h + 24, Rate);
    // Bytes per second: 44100 Hz stereo has 4-byte blocks, so 176400.
    Put32(h + 28, Rate * block);
    Put16(h + 32, block);
    Put16(h + 34, 16);
    std::memcpy(h + 36, "data", 4);
    Put32(h + 40, data);
    size_t done = 0;
    while (done < kHeaderSize) {
        // An explicit offset leaves the append position alone, so updates can come between two
        // Write calls.
        const ssize_t n = ::pwrite(Fd, h + done, kHeaderSize - done, static_cast<off_t>(done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

bool TWavSink::Close()
{
    if (Fd < 0)
        return true;
    // Must precede the close, as it writes through Fd; if it fails, the descriptor is still
    // closed.
    const bool header = UpdateHeader();
    const bool closed = ::close(Fd) == 0;
    Fd = -1;
    return header && closed;
}
