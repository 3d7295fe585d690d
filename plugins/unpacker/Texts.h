// The decoder's texts: its own error codes and their texts beside
// libmpg123's, and the stream text of the status line.

#pragma once

#include <tonepath/plugin.h>

#include <mpg123.h>

#include <cstddef>

namespace unpacker {

// ErrorCode holds either a libmpg123 error code (positive) or one of ours
// (negative); ErrorText maps it to static text, which stays valid after
// a failed OpenStream freed the instance.
enum : TPluginWord {
    NotMpeg = -1,
    NoMemory = -2,
    NotOpen = -3,
    TooLong = -4,
    FormatChanged = -5,
    DecoderFailed = -6,
    ResamplerFailed = -7,
};

// The text of a nonzero ErrorCode.
const char *ErrorText(TPluginWord code);

void SetError(TPluginRecord *self, TPluginWord code);
// A libmpg123 code; one that names no error of its own is DecoderFailed.
void SetMpgError(TPluginRecord *self, int code);
void SetHandleError(TPluginRecord *self, mpg123_handle *handle);

// "MPEG-1 L3, 192 kbit/s, 44.1 kHz, joint stereo" into to.
void WriteInfoText(char *to, size_t size, const mpg123_frameinfo &info, int samplesPerFrame);

} // namespace unpacker
