#pragma once

// A 16-bit PCM WAV file written from one thread, with header sizes made
// right on request so that a reader can take the file while it grows.

#include <cstddef>
#include <cstdint>

class TWavSink {
public:
    TWavSink() = default;
    ~TWavSink() { Close(); }
    TWavSink(const TWavSink &) = delete;
    TWavSink &operator=(const TWavSink &) = delete;

    // Creates or truncates path and writes a header for an empty file.
    bool Open(const char *path, uint32_t rate, uint16_t channels);
    // Appends count interleaved frames of native-endian samples.
    bool Write(const int16_t *frames, size_t count);
    // Writes the current sizes into the header.
    bool UpdateHeader();
    // Updates the header and closes; true when both went well.
    bool Close();
    bool IsOpen() const { return Fd >= 0; }

private:
    bool WriteAll(const void *data, size_t size);

    int Fd = -1;
    uint32_t Rate = 0;
    uint16_t Channels = 0;
    uint64_t DataBytes = 0;
};
