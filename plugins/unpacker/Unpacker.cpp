// Unpacker: the decoder of our chain. libmpg123 reads through the reader
// record (Source) and delivers signed 16-bit interleaved PCM in one format
// for the whole stream, with an exact length and seeks to the exact frame.
// This file holds the record's entry points; the open's steps are in
// Open.cpp, our own scanner of headers and tags in Scanner.cpp, the seeks
// by our index in SeekIndex.cpp, and the conversion of parts of another
// rate (libsoxr) in RateConverter.cpp. A stream too long for 32-bit
// positions counts in units of several frames (see the interface header).
//
// libmpg123 1.27 and later need no mpg123_init, so none is called: the
// library keeps no process-wide state we would have to set up.

#include "Handles.h"
#include "Open.h"
#include "RateConverter.h"
#include "ReaderIo.h"
#include "SeekIndex.h"
#include "Texts.h"
#include "Unpacker.h"

#include <tonepath/plugin.h>

#include <mpg123.h>

#include <dlfcn.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <new>

namespace unpacker {

namespace {

void TP_CALL CloseStream(TPluginRecord *self)
{
    TUnpacker *unpacker = Of(self);
    self->Opened = 0;
    self->Instance = nullptr;
    if (unpacker) {
        // The handle reads through the reader until it is gone.
        delete unpacker;
        if (TPluginRecord *source = self->Source)
            source->CloseStream(source);
    }
}

// Undoes a half-done OpenStream. The error stays on the reader when the
// reader failed, else it lands on this record.
int32_t FailOpen(TPluginRecord *self, TUnpacker *unpacker, TPluginWord code)
{
    bool sourceFailed = unpacker && unpacker->SourceFailed && self->Source->ErrorCode;
    self->Instance = unpacker;
    CloseStream(self);
    if (!sourceFailed)
        SetError(self, code);
    return 0;
}

// The open's steps in their order (see Open.h); 0, or the error code the
// first that failed gives.
TPluginWord OpenSteps(TUnpacker *unpacker, TOpening *open)
{
    TPluginWord code = 0;
    if ((code = StartScanning(unpacker, open)) || (code = PlaceFirstFrames(unpacker, open))
        || (code = ProbeStart(unpacker, open)) || (code = ReadGaplessTag(unpacker, open))
        || (code = FindLength(unpacker, open)))
        return code;
    ChooseFormat(unpacker, *open);
    ChooseSeeks(unpacker, *open);
    if ((code = StartPlayback(unpacker, open))
        || (code = ChooseUnit(unpacker, *open)))
        return code;
    StartIndexPass(unpacker, *open);
    return 0;
}

int32_t TP_CALL OpenStream(TPluginRecord *self)
{
    self->ErrorCode = 0;
    if (self->Instance)
        CloseStream(self);
    TPluginRecord *source = self->Source;
    if (!source)
        return FailOpen(self, nullptr, NotOpen);
    if (!source->OpenStream(source))
        return 0;  // the reader's error shows

    auto *unpacker = new (std::nothrow) TUnpacker;
    if (!unpacker) {
        source->CloseStream(source);
        SetError(self, NoMemory);
        return 0;
    }
    unpacker->Source = source;

    TOpening open;
    if (const TPluginWord code = OpenSteps(unpacker, &open))
        return FailOpen(self, unpacker, code);
    unpacker->Length = open.Length;
    unpacker->Position = 0;
    WriteInfoText(unpacker->InfoText, sizeof unpacker->InfoText, open.First, open.SamplesPerFrame);

    self->Instance = unpacker;
    self->Opened = 1;
    return 1;
}

const TPluginFormat *TP_CALL GetFormat(TPluginRecord *self)
{
    static const TPluginFormat closed{};
    TUnpacker *unpacker = Of(self);
    return unpacker ? &unpacker->Format : &closed;
}

int32_t TP_CALL GetLength(TPluginRecord *self)
{
    TUnpacker *unpacker = Of(self);
    return unpacker ? int32_t(unpacker->Length / unpacker->Unit) : 0;
}

int32_t TP_CALL GetPosition(TPluginRecord *self)
{
    TUnpacker *unpacker = Of(self);
    return unpacker ? int32_t(unpacker->Position / unpacker->Unit) : 0;
}

void TP_CALL SetPosition(TPluginRecord *self, int32_t position)
{
    TUnpacker *unpacker = Of(self);
    if (!unpacker)
        return;
    int64_t to = (position < 0 ? 0 : position) * unpacker->Unit;
    if (to > unpacker->Length)
        to = unpacker->Length;
    // The host seeks before every run, and an error belongs to the run
    // that had it, the reader's failure among them.
    self->ErrorCode = 0;
    unpacker->SourceFailed = false;
    unpacker->SourceEnded = false;
    if (unpacker->Converting) {
        if (!ConvertedSeek(unpacker, to)) {
            if (!ReaderFailed(unpacker))
                SetError(self, unpacker->Resampler || !unpacker->Handle ? DecoderFailed : ResamplerFailed);
            return;
        }
        unpacker->Position = to;
        return;
    }
    if (to == 0) {
        // The start, the most common target, comes from a fresh handle: a
        // seek restarts the synthesis with other state than a first decode,
        // and the samples can then differ in the last bit.
        int rc = OpenAtStart(unpacker);
        if (rc != MPG123_OK) {
            if (!ReaderFailed(unpacker))
                SetMpgError(self, unpacker->Handle ? mpg123_errcode(unpacker->Handle) : rc);
            return;
        }
        unpacker->Position = 0;
        return;
    }
    // Where our index holds no entry before the target, libmpg123's own
    // seek finds it.
    if (unpacker->Pass)
        TakePassIndex(unpacker, to);
    const off_t landed = unpacker->SeekByIndex ? SeekByFrames(unpacker, to) : -2;
    if (landed >= 0) {
        unpacker->Position = landed;
        return;
    }
    if (landed == -1) {
        if (!ReaderFailed(unpacker))
            SetMpgError(self, unpacker->Handle ? mpg123_errcode(unpacker->Handle) : MPG123_ERR);
        return;
    }
    if (unpacker->Base != 0) {
        const int rc = OpenAtStart(unpacker);
        if (rc != MPG123_OK) {
            if (!ReaderFailed(unpacker))
                SetMpgError(self, unpacker->Handle ? mpg123_errcode(unpacker->Handle) : rc);
            return;
        }
    }
    // A handle that was not shown the tag counts from the first audio
    // frame, not as libmpg123's seek would: it decodes to the target.
    if (unpacker->Base != 0) {
        const off_t skipped = SkipByDecoding(unpacker, off_t(to));
        if (skipped < 0) {
            if (!ReaderFailed(unpacker))
                SetHandleError(self, unpacker->Handle);
            return;
        }
        unpacker->DecodedAt += skipped;
        unpacker->Position = skipped;
        return;
    }
    off_t at = unpacker->Handle && HandIndex(unpacker) == MPG123_OK
                   ? mpg123_seek(unpacker->Handle, off_t(to), SEEK_SET) : -1;
    if (at < 0) {
        if (!ReaderFailed(unpacker))
            SetHandleError(self, unpacker->Handle);
        return;
    }
    // A damaged stream can land past the length the scan found; the stream
    // ends there.
    unpacker->Position = std::min<int64_t>(at, unpacker->Length);
}

int32_t TP_CALL ChainRead(TPluginRecord *self, void *buffer, int32_t size)
{
    TUnpacker *unpacker = Of(self);
    if (!unpacker || !unpacker->Handle) {
        if (!self->ErrorCode && !(unpacker && ReaderFailed(unpacker)))
            SetError(self, NotOpen);
        return -1;
    }
    if (size <= 0)
        return 0;
    // Never more than the exact length said: on a damaged stream a decode
    // after a seek may find frames the scan did not count.
    const int64_t left = unpacker->Length - unpacker->Position;
    if (left <= 0)
        return 0;
    if (unpacker->Converting) {
        const int64_t frames = ConvertedRead(unpacker, static_cast<int16_t *>(buffer),
                                             std::min<int64_t>(left, size / unpacker->FrameBytes));
        if (frames < 0) {
            if (!ReaderFailed(unpacker))
                SetError(self, unpacker->Resampler ? ResamplerFailed : DecoderFailed);
            return -1;
        }
        unpacker->Position += frames;
        return int32_t(frames * unpacker->FrameBytes);
    }
    size_t want = size_t(size) / size_t(unpacker->FrameBytes) * size_t(unpacker->FrameBytes);
    want = std::min<size_t>(want, size_t(left) * size_t(unpacker->FrameBytes));
    auto *to = static_cast<unsigned char *>(buffer);
    size_t filled = 0;
    int emptyReads = 0;
    while (filled < want) {
        size_t done = 0;
        int rc = mpg123_read(unpacker->Handle, to + filled, want - filled, &done);
        if (unpacker->Base != 0)
            done = CutAsFromTheStart(unpacker, to + filled, done);
        filled += done;
        if (rc == MPG123_DONE)
            break;
        if (rc == MPG123_NEW_FORMAT) {
            long rate = 0;
            int channels = 0, encoding = 0;
            if (mpg123_getformat(unpacker->Handle, &rate, &channels, &encoding) != MPG123_OK
                || uint32_t(rate) != unpacker->Format.SampleRate
                || uint32_t(channels) != unpacker->Format.Channels
                || encoding != MPG123_ENC_SIGNED_16) {
                SetError(self, FormatChanged);
                return -1;
            }
            continue;
        }
        // A parse error is where the damage starts that the scan stopped
        // at too, or the file got shorter while it played: the end comes
        // early. Only the reader's own errors are errors.
        if (rc != MPG123_OK && !ReaderFailed(unpacker))
            break;
        if (rc != MPG123_OK) {
            if (!ReaderFailed(unpacker))
                SetHandleError(self, unpacker->Handle);
            return -1;
        }
        // A frame that gapless trimming removed whole gives nothing; a long
        // run of empty reads would be a stuck stream, taken as its end.
        if (done == 0 && ++emptyReads > 1000)
            break;
    }
    // libmpg123 fills whole sample frames; a torn one would be a bug there.
    filled -= filled % size_t(unpacker->FrameBytes);
    unpacker->Position += int64_t(filled / size_t(unpacker->FrameBytes));
    return int32_t(filled);
}

void TP_CALL GetInfoText(TPluginRecord *self, char *buffer, int32_t size)
{
    if (!buffer || size <= 0)
        return;
    TUnpacker *unpacker = Of(self);
    const char *text = unpacker && self->Opened ? unpacker->InfoText : "";
    size_t n = strnlen(text, size_t(size) - 1);
    memcpy(buffer, text, n);
    buffer[n] = '\0';
}

const TPluginTags *TP_CALL ChainTags(TPluginRecord *self)
{
    const TUnpacker *unpacker = Of(self);
    return unpacker ? &unpacker->Tags.View : nullptr;
}

const char *TP_CALL GetErrorText(TPluginRecord *self)
{
    if (!self->ErrorCode)
        return "";
    return ErrorText(self->ErrorCode);
}

// The host drives the chain only through the output; these are not called
// on a decoder record and do nothing.
void TP_CALL SetVolume(TPluginRecord *, int32_t, int32_t) {}
void TP_CALL PauseStream(TPluginRecord *) {}
void TP_CALL ResumeStream(TPluginRecord *) {}
void TP_CALL StopStream(TPluginRecord *) {}
void TP_CALL PlayStream(TPluginRecord *, int32_t, int32_t) {}

// libsoxr brings in libgomp, which cannot be unloaded cleanly: what its
// start-up allocated would be lost, and threads of its pool would outlive
// their code. It stays loaded once we are, while we ourselves unload.
__attribute__((constructor)) void PinOpenMp()
{
    dlopen("libgomp.so.1", RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
}

} // namespace

} // namespace unpacker

extern "C" TP_EXPORT void TP_CALL GetInfo(TPluginRecord *record)
{
    using namespace unpacker;
    record->Name = "Quintune Unpacker 1.0";
    record->OpenStream = OpenStream;
    record->CloseStream = CloseStream;
    record->GetFormat = GetFormat;
    record->GetInfoText = GetInfoText;
    record->GetErrorText = GetErrorText;
    record->SetVolume = SetVolume;
    record->GetLength = GetLength;
    record->GetPosition = GetPosition;
    record->SetPosition = SetPosition;
    record->PauseStream = PauseStream;
    record->ResumeStream = ResumeStream;
    record->StopStream = StopStream;
    record->PlayStream = PlayStream;
    record->ChainRead = ChainRead;
    record->ChainTags = ChainTags;
    record->ChainTagsKey = TP_CHAIN_TAGS_KEY;
}
