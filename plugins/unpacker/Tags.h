#pragma once

// The title, artist, album and track number of an MPEG audio file, from
// its ID3v2 tag and, for what that lacks, its ID3v1 tag, as libmpg123's
// tag reader found them; handed on through the decoder's ChainTags.

#include <tonepath/plugin.h>

#include <mpg123.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace unpacker {

struct TStreamTags {
    std::string Title, Artist, Album;
    int32_t Track = 0;
    // What ChainTags gives: points into the strings above.
    TPluginTags View{"", "", "", 0};

    TStreamTags() = default;
    TStreamTags(const TStreamTags &) = delete;
    TStreamTags &operator=(const TStreamTags &) = delete;

    // Takes what the handle has read of the file's tags so far: the ID3v2
    // tag in front once the first frame is found, the ID3v1 tag at the end
    // once the stream is open on a reader that can seek. Without memory
    // the tags stay empty.
    void Read(mpg123_handle *handle);
};

// A fixed ID3v1 field: up to its first NUL, without trailing spaces.
std::string FixedField(const char *field, size_t size);

// The number in front of an ID3v2 track text such as "3" or "3/12"; 0
// where there is none or it does not fit.
int32_t TrackNumber(const std::string &text);

} // namespace unpacker
