// The decoder's texts (see Texts.h).

#include "Texts.h"

#include <cstdint>
#include <cstdio>

namespace unpacker {

namespace {

const char *OwnErrorText(TPluginWord code)
{
    // Takes the codes ErrorText finds to be zero or below; one without a case of its own,
    // DecoderFailed included, gets the general text.
    switch (code) {
    case NotMpeg: return "Not an MPEG audio stream";
    case NoMemory: return "Out of memory";
    case NotOpen: return "No stream is open";
    case TooLong: return "The stream is too long to play";
    case FormatChanged: return "The decoder could not keep the output format";
    case ResamplerFailed: return "The sample-rate converter failed";
    default: return "Decoder error";
    }
}

const char *VersionText(int version)
{
    switch (version) {
    case MPG123_1_0: return "MPEG-1";
    case MPG123_2_0: return "MPEG-2";
    case MPG123_2_5: return "MPEG-2.5";
    default: return "MPEG";
    }
}

const char *ModeText(int mode)
{
    switch (mode) {
    case MPG123_M_STEREO: return "stereo";
    case MPG123_M_JOINT: return "joint stereo";
    case MPG123_M_DUAL: return "dual channel";
    case MPG123_M_MONO: return "mono";
    default: return "";
    }
}

// "44.1 kHz", "48 kHz", "11.025 kHz": the status line is narrow.
void RateText(char *to, size_t size, long rate)
{
    long whole = rate / 1000, part = rate % 1000;
    if (part == 0) {
        snprintf(to, size, "%ld kHz", whole);
        return;
    }
    // Drops trailing zeros and counts the decimals left: 22050 gives part 50, then 5 with digits
    // 2. The loop ends only because part is not 0 here.
    int digits = 3;
    while (part % 10 == 0) {
        part /= 10;
        --digits;
    }
    // Padding to digits keeps the leading zeros of the fraction: 11025 has part 25 and digits 3,
    // so "11.025", not "11.25".
    snprintf(to, size, "%ld.%0*ld kHz", whole, digits, part);
}

} // namespace

const char *ErrorText(TPluginWord code)
{
    // The sign tells the two kinds of code apart: above 0 they are libmpg123's.
    if (code > 0)
        return mpg123_plain_strerror(int(code));
    return OwnErrorText(code);
}

void SetError(TPluginRecord *self, TPluginWord code)
{
    self->ErrorCode = code;
}

void SetMpgError(TPluginRecord *self, int code)
{
    // Zero or a negative code of libmpg123, such as MPG123_ERR, would be taken by ErrorText for
    // one of our own, so it becomes DecoderFailed.
    SetError(self, code > 0 ? TPluginWord(code) : DecoderFailed);
}

void SetHandleError(TPluginRecord *self, mpg123_handle *handle)
{
    // Without a handle there is no code to ask for; MPG123_ERR is negative and ends as
    // DecoderFailed.
    SetMpgError(self, handle ? mpg123_errcode(handle) : MPG123_ERR);
}

void WriteInfoText(char *to, size_t size, const mpg123_frameinfo &info, int samplesPerFrame)
{
    char bitrate[48];
    // Tested first, so average bit rate counts as VBR too.
    if (info.vbr != MPG123_CBR) {
        snprintf(bitrate, sizeof bitrate, "VBR");
    } else if (info.bitrate > 0) {
        snprintf(bitrate, sizeof bitrate, "%d kbit/s", info.bitrate);
    } else {
        // Free format: the header holds no bit rate, the frame size tells it.
        long kbit = samplesPerFrame > 0 && info.rate > 0
            ? long((int64_t(info.framesize) * 8 * info.rate / samplesPerFrame + 500) / 1000) : 0;
        // Rounded to the nearest: 417 bytes for 1152 samples at 44100 Hz make 127706 bit/s, shown
        // as 128.
        snprintf(bitrate, sizeof bitrate, "free format, %ld kbit/s", kbit);
    }
    char rate[32];
    RateText(rate, sizeof rate, info.rate);
    snprintf(to, size, "%s L%d, %s, %s, %s",
             VersionText(info.version), info.layer, bitrate, rate, ModeText(info.mode));
}

} // namespace unpacker
