// Unpacker: the decoder of our chain. libmpg123 reads through the reader
// record (Source) and delivers signed 16-bit interleaved PCM in one format
// for the whole stream, with an exact length and seeks to the exact frame.
//
// libmpg123 1.27 and later need no mpg123_init, so none is called: the
// library keeps no process-wide state we would have to set up.

#include <tonepath/plugin.h>

#include <algorithm>

#include <mpg123.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

namespace {

// ErrorCode holds either a libmpg123 error code (positive) or one of ours
// (negative); GetErrorText maps it to static text, which stays valid after
// a failed OpenStream freed the instance.
enum : TPluginWord {
    NotMpeg = -1,
    NoMemory = -2,
    NotOpen = -3,
    TooLong = -4,
    FormatChanged = -5,
    DecoderFailed = -6,
};

const char *OwnErrorText(TPluginWord code)
{
    switch (code) {
    case NotMpeg: return "Not an MPEG audio stream";
    case NoMemory: return "Out of memory";
    case NotOpen: return "No stream is open";
    case TooLong: return "The stream is too long to play";
    case FormatChanged: return "The decoder could not keep the output format";
    default: return "Decoder error";
    }
}

// Frames that must follow one another without a gap before a stream counts
// as MPEG audio: random bytes hold a plausible frame header now and then,
// but practically never a run of them, each exactly where the last ends.
constexpr int ProbeFrames = 4;

// Frames a seek decodes ahead of its target (see OpenFresh).
constexpr long SeekPreframes = 8;

struct TUnpacker {
    TPluginRecord *Source = nullptr;
    mpg123_handle *Handle = nullptr;
    TPluginFormat Format{};
    int64_t Length = 0;    // frames
    int64_t Position = 0;  // next frame ChainRead delivers
    int FrameBytes = 0;
    bool SourceFailed = false;  // the reader reported an error of its own
    bool SourceEnded = false;   // the reader hit the end of the file
    bool SeekByDecoding = false; // libmpg123's seek is off in this stream
    // Written once in OpenStream before Opened becomes nonzero, read-only
    // afterwards: the window's thread may read it while the worker decodes.
    char InfoText[128] = "";
    // The scan's seek index, handed to the playback handle.
    std::vector<off_t> Index;
    off_t IndexStep = 1;

    ~TUnpacker()
    {
        if (Handle)
            mpg123_delete(Handle);  // closes the stream as well
    }
};

TUnpacker *Of(TPluginRecord *self) { return static_cast<TUnpacker *>(self->Instance); }

void SetError(TPluginRecord *self, TPluginWord code)
{
    self->ErrorCode = code;
}

void SetMpgError(TPluginRecord *self, int code)
{
    SetError(self, code > 0 ? TPluginWord(code) : DecoderFailed);
}

void SetHandleError(TPluginRecord *self, mpg123_handle *handle)
{
    SetMpgError(self, handle ? mpg123_errcode(handle) : MPG123_ERR);
}

mpg123_ssize_t ReadCallback(void *io, void *buffer, size_t size)
{
    auto *unpacker = static_cast<TUnpacker *>(io);
    TPluginRecord *source = unpacker->Source;
    int32_t want = size > size_t(INT32_MAX) ? INT32_MAX : int32_t(size);
    int32_t got = source->ChainRead(source, buffer, want);
    if (got < 0) {
        unpacker->SourceFailed = true;
        return -1;
    }
    if (got == 0 && want > 0)
        unpacker->SourceEnded = true;
    return got;
}

off_t SeekCallback(void *io, off_t offset, int whence)
{
    auto *unpacker = static_cast<TUnpacker *>(io);
    TPluginRecord *source = unpacker->Source;
    int64_t result = source->ChainSeek(source, int64_t(offset), whence);
    if (result < 0) {
        if (source->ErrorCode)
            unpacker->SourceFailed = true;
        return -1;
    }
    return off_t(result);
}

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

int32_t FailOpenMpg(TPluginRecord *self, TUnpacker *unpacker, int code)
{
    if (code <= 0)
        code = unpacker && unpacker->Handle ? mpg123_errcode(unpacker->Handle) : MPG123_ERR;
    return FailOpen(self, unpacker, code > 0 ? TPluginWord(code) : DecoderFailed);
}

const char *VersionText(int version)
{
    switch (version) {
    case MPG123_1_0: return "MPEG 1";
    case MPG123_2_0: return "MPEG 2";
    case MPG123_2_5: return "MPEG 2.5";
    default: return "MPEG";
    }
}

const char *LayerText(int layer)
{
    switch (layer) {
    case 1: return "Layer I";
    case 2: return "Layer II";
    case 3: return "Layer III";
    default: return "Layer ?";
    }
}

const char *ModeText(int mode)
{
    switch (mode) {
    case MPG123_M_STEREO: return "Stereo";
    case MPG123_M_JOINT: return "Joint stereo";
    case MPG123_M_DUAL: return "Dual channel";
    case MPG123_M_MONO: return "Mono";
    default: return "";
    }
}

void WriteInfoText(TUnpacker *unpacker, const mpg123_frameinfo &info, int samplesPerFrame)
{
    char rate[48];
    if (info.vbr != MPG123_CBR) {
        snprintf(rate, sizeof rate, "VBR");
    } else if (info.bitrate > 0) {
        snprintf(rate, sizeof rate, "%d kbit/s", info.bitrate);
    } else {
        // Free format: the header holds no bit rate, the frame size tells it.
        long kbit = samplesPerFrame > 0 && info.rate > 0
            ? long((int64_t(info.framesize) * 8 * info.rate / samplesPerFrame + 500) / 1000) : 0;
        snprintf(rate, sizeof rate, "free format, %ld kbit/s", kbit);
    }
    snprintf(unpacker->InfoText, sizeof unpacker->InfoText, "%s %s, %s, %ld Hz, %s",
             VersionText(info.version), LayerText(info.layer), rate, info.rate, ModeText(info.mode));
}

// Checks that the stream starts with ProbeFrames frames back to back (or is
// shorter and ends cleanly after its frames), each header where the
// previous frame ends. Resync is off while it runs so that libmpg123 cannot
// skip over garbage to some chance header.
int Probe(mpg123_handle *handle, const mpg123_frameinfo &first, bool *isMpeg)
{
    *isMpeg = false;
    off_t expected = mpg123_framepos(handle);
    if (expected < 0)
        return mpg123_errcode(handle);
    expected += first.framesize;
    for (int i = 1; i < ProbeFrames; ++i) {
        int rc = mpg123_framebyframe_next(handle);
        if (rc == MPG123_DONE) {
            *isMpeg = true;
            return MPG123_OK;
        }
        if (rc != MPG123_OK && rc != MPG123_NEW_FORMAT)
            return MPG123_OK;  // a parse error: not MPEG, isMpeg stays false
        mpg123_frameinfo info;
        if (mpg123_info(handle, &info) != MPG123_OK)
            return mpg123_errcode(handle);
        off_t at = mpg123_framepos(handle);
        if (at < 0)
            return mpg123_errcode(handle);
        if (at != expected)
            return MPG123_OK;
        expected = at + info.framesize;
    }
    *isMpeg = true;
    return MPG123_OK;
}

// Walks the remaining frame headers and tells whether any frame has another
// rate or channel count than the first.
int FindFormatChange(mpg123_handle *handle, long rate, int channels, bool *mixed)
{
    *mixed = false;
    for (;;) {
        int rc = mpg123_framebyframe_next(handle);
        if (rc == MPG123_DONE)
            return MPG123_OK;
        if (rc != MPG123_OK && rc != MPG123_NEW_FORMAT)
            return rc == MPG123_ERR ? mpg123_errcode(handle) : rc;
        mpg123_frameinfo info;
        if (mpg123_info(handle, &info) != MPG123_OK)
            return mpg123_errcode(handle);
        int frameChannels = info.mode == MPG123_M_MONO ? 1 : 2;
        if (info.rate != rate || frameChannels != channels) {
            *mixed = true;
            return MPG123_OK;
        }
    }
}

// A handle that reads through the reader, gapless, with signed 16-bit
// output: of the given rate and channel count only, or (rate 0) of any.
mpg123_handle *NewHandle(long rate, int channels, int *rc)
{
    mpg123_handle *handle = mpg123_new(nullptr, rc);
    if (!handle)
        return nullptr;
    if ((*rc = mpg123_param(handle, MPG123_ADD_FLAGS, MPG123_GAPLESS | MPG123_QUIET, 0)) == MPG123_OK
        && (*rc = mpg123_replace_reader_handle(handle, ReadCallback, SeekCallback, nullptr)) == MPG123_OK
        && (*rc = mpg123_format_none(handle)) == MPG123_OK) {
        if (rate) {
            *rc = mpg123_format(handle, rate, channels, MPG123_ENC_SIGNED_16);
        } else {
            const long *rates = nullptr;
            size_t rateCount = 0;
            mpg123_rates(&rates, &rateCount);
            for (size_t i = 0; i < rateCount && *rc == MPG123_OK; ++i)
                *rc = mpg123_format(handle, rates[i], MPG123_MONO | MPG123_STEREO, MPG123_ENC_SIGNED_16);
        }
    }
    if (*rc != MPG123_OK) {
        mpg123_delete(handle);
        return nullptr;
    }
    return handle;
}

// Replaces the instance's handle with one opened afresh at the stream's
// first byte. Playback runs on such a handle, never on the one that
// scanned: after a scan and its seek back, libmpg123's Layer III state
// for MPEG 2 and 2.5 differs from a fresh start, and the samples come out
// a step apart from those of a plain decode.
int OpenFresh(TUnpacker *unpacker)
{
    if (unpacker->Handle) {
        mpg123_delete(unpacker->Handle);
        unpacker->Handle = nullptr;
    }
    if (unpacker->Source->ChainSeek(unpacker->Source, 0, SEEK_SET) != 0)
        return MPG123_LSEEK_FAILED;
    int rc = MPG123_OK;
    mpg123_handle *handle = NewHandle(unpacker->Format.Rate, int(unpacker->Format.Channels), &rc);
    if (!handle)
        return rc;
    unpacker->Handle = handle;
    // A seek decodes this many frames ahead of its target to refill the bit
    // reservoir; small MPEG 2 and 2.5 frames draw on more of them than the
    // library's default covers.
    if ((rc = mpg123_param(handle, MPG123_PREFRAMES, SeekPreframes, 0)) != MPG123_OK
        || (rc = mpg123_open_handle(handle, unpacker)) != MPG123_OK)
        return rc;
    if (!unpacker->Index.empty())
        rc = mpg123_set_index(handle, unpacker->Index.data(), unpacker->IndexStep, unpacker->Index.size());
    return rc;
}

// libmpg123 counts a stream's length as frames times the first frame's
// samples, which is wrong once the resampler works on later frames of
// another rate or once stitched-together files each bring their own
// delay. Such streams are rare, so their length comes from one full decode
// of a fresh handle. Returns the frames, or -1.
off_t CountByDecoding(TUnpacker *unpacker)
{
    if (OpenFresh(unpacker) != MPG123_OK)
        return -1;
    off_t frames = 0;
    unsigned char scratch[32768];
    for (;;) {
        size_t done = 0;
        int rc = mpg123_read(unpacker->Handle, scratch, sizeof scratch, &done);
        frames += off_t(done) / unpacker->FrameBytes;
        if (rc == MPG123_DONE)
            return frames;
        if (rc != MPG123_OK && rc != MPG123_NEW_FORMAT)
            return -1;
    }
}

// Decodes and drops up to frames frames from the handle's place; returns
// how many it dropped, or -1.
off_t SkipByDecoding(TUnpacker *unpacker, off_t frames)
{
    unsigned char scratch[32768];
    off_t skipped = 0;
    while (skipped < frames) {
        const size_t want = size_t(std::min<off_t>(frames - skipped, off_t(sizeof scratch) / unpacker->FrameBytes))
                            * size_t(unpacker->FrameBytes);
        size_t done = 0;
        const int rc = mpg123_read(unpacker->Handle, scratch, want, &done);
        skipped += off_t(done) / unpacker->FrameBytes;
        if (rc == MPG123_DONE)
            break;
        if (rc != MPG123_OK && rc != MPG123_NEW_FORMAT)
            return -1;
    }
    return skipped;
}

// The number of frames a fresh handle delivers, from the scanning handle.
// told: the length the stream's Info tag gives (or libmpg123's estimate).
off_t PlayedLength(mpg123_handle *scanned, off_t told)
{
    off_t length = mpg123_length(scanned);
    long encoderDelay = -1, decoderDelay = -1;
    double ignored = 0;
    if (length < 0 || mpg123_getstate(scanned, MPG123_ENC_DELAY, &encoderDelay, &ignored) != MPG123_OK
        || mpg123_getstate(scanned, MPG123_DEC_DELAY, &decoderDelay, &ignored) != MPG123_OK)
        return -1;
    // A file shorter than its Info tag says: the scan then counts all its
    // samples, while a fresh handle still cuts the delay at the start and
    // runs out before the padding it would cut at the end.
    if (encoderDelay >= 0 && decoderDelay >= 0 && length < told) {
        length -= encoderDelay + decoderDelay;
        if (length < 0)
            length = 0;
    }
    return length;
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

    // The scanning handle: checks the stream, fixes the format, counts the
    // frames and builds the seek index.
    int rc = MPG123_OK;
    mpg123_handle *h = unpacker->Handle = NewHandle(0, 0, &rc);
    if (!h)
        return FailOpenMpg(self, unpacker, rc);
    if ((rc = mpg123_param(h, MPG123_ADD_FLAGS, MPG123_NO_RESYNC, 0)) != MPG123_OK
        || (rc = mpg123_open_handle(h, unpacker)) != MPG123_OK)
        return FailOpenMpg(self, unpacker, rc);

    long rate = 0;
    int channels = 0, encoding = 0;
    rc = mpg123_getformat(h, &rate, &channels, &encoding);
    if (rc != MPG123_OK) {
        if (unpacker->SourceFailed)
            return FailOpenMpg(self, unpacker, rc);
        return FailOpen(self, unpacker, NotMpeg);
    }
    mpg123_frameinfo first;
    if ((rc = mpg123_info(h, &first)) != MPG123_OK)
        return FailOpenMpg(self, unpacker, rc);
    int samplesPerFrame = mpg123_spf(h);
    off_t told = mpg123_length(h);

    bool isMpeg = false;
    if ((rc = Probe(h, first, &isMpeg)) != MPG123_OK)
        return FailOpenMpg(self, unpacker, rc);
    if (!isMpeg)
        return FailOpen(self, unpacker, NotMpeg);

    // From here on the output format is fixed: libmpg123 converts a later
    // frame of another rate with its NtoM resampler and another channel
    // count by mixing or duplicating, instead of changing the format.
    if ((rc = mpg123_format_none(h)) != MPG123_OK
        || (rc = mpg123_format(h, rate, channels, MPG123_ENC_SIGNED_16)) != MPG123_OK
        || (rc = mpg123_param(h, MPG123_REMOVE_FLAGS, MPG123_NO_RESYNC, 0)) != MPG123_OK)
        return FailOpenMpg(self, unpacker, rc);
    unpacker->Format.Channels = uint32_t(channels);
    unpacker->Format.BitsPerSample = 16;
    unpacker->Format.Rate = uint32_t(rate);
    unpacker->FrameBytes = channels * 2;

    bool mixed = false;
    if ((rc = FindFormatChange(h, rate, channels, &mixed)) != MPG123_OK)
        return FailOpenMpg(self, unpacker, rc);

    if ((rc = mpg123_scan(h)) != MPG123_OK)
        return FailOpenMpg(self, unpacker, rc);
    long stitched = 0;
    double ignored = 0;
    if (mpg123_getstate(h, MPG123_FRANKENSTEIN, &stitched, &ignored) != MPG123_OK)
        return FailOpenMpg(self, unpacker, mpg123_errcode(h));
    off_t length = PlayedLength(h, told);
    if (length < 0)
        return FailOpenMpg(self, unpacker, mpg123_errcode(h));
    off_t *offsets = nullptr;
    off_t step = 0;
    size_t fill = 0;
    if ((rc = mpg123_index(h, &offsets, &step, &fill)) != MPG123_OK)
        return FailOpenMpg(self, unpacker, rc);
    try {
        unpacker->Index.assign(offsets, offsets + fill);
    } catch (const std::bad_alloc &) {
        return FailOpen(self, unpacker, NoMemory);
    }
    unpacker->IndexStep = step;

    // The same offsets make libmpg123's seeks land off their target there:
    // such a stream seeks by decoding from its start.
    unpacker->SeekByDecoding = mixed || stitched;
    if (mixed || stitched)
        length = CountByDecoding(unpacker);
    if (length < 0 || (rc = OpenFresh(unpacker)) != MPG123_OK)
        return FailOpenMpg(self, unpacker, unpacker->Handle ? mpg123_errcode(unpacker->Handle) : rc);
    if (length > INT32_MAX)
        return FailOpen(self, unpacker, TooLong);

    unpacker->Length = length;
    unpacker->Position = 0;
    WriteInfoText(unpacker, first, samplesPerFrame);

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
    return unpacker ? int32_t(unpacker->Length) : 0;
}

int32_t TP_CALL GetPosition(TPluginRecord *self)
{
    TUnpacker *unpacker = Of(self);
    return unpacker ? int32_t(unpacker->Position) : 0;
}

void TP_CALL SetPosition(TPluginRecord *self, int32_t position)
{
    TUnpacker *unpacker = Of(self);
    if (!unpacker)
        return;
    int64_t to = position < 0 ? 0 : position;
    if (to > unpacker->Length)
        to = unpacker->Length;
    unpacker->SourceEnded = false;
    if (to == 0) {
        // The start, the most common target, comes from a fresh handle: a
        // seek restarts the synthesis with other state than a first decode,
        // and the samples can then differ in the last bit.
        int rc = OpenFresh(unpacker);
        if (rc != MPG123_OK) {
            if (!unpacker->SourceFailed)
                SetMpgError(self, unpacker->Handle ? mpg123_errcode(unpacker->Handle) : rc);
            return;
        }
        unpacker->Position = 0;
        return;
    }
    if (unpacker->SeekByDecoding) {
        int rc = OpenFresh(unpacker);
        const off_t skipped = rc == MPG123_OK ? SkipByDecoding(unpacker, off_t(to)) : -1;
        if (skipped < 0) {
            if (!unpacker->SourceFailed)
                SetMpgError(self, unpacker->Handle ? mpg123_errcode(unpacker->Handle) : rc);
            return;
        }
        unpacker->Position = skipped;
        return;
    }
    off_t at = unpacker->Handle ? mpg123_seek(unpacker->Handle, off_t(to), SEEK_SET) : -1;
    if (at < 0) {
        if (!unpacker->SourceFailed)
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
        if (!self->ErrorCode)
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
    size_t want = size_t(size) / size_t(unpacker->FrameBytes) * size_t(unpacker->FrameBytes);
    want = std::min<size_t>(want, size_t(left) * size_t(unpacker->FrameBytes));
    auto *to = static_cast<unsigned char *>(buffer);
    size_t filled = 0;
    int emptyReads = 0;
    while (filled < want) {
        size_t done = 0;
        int rc = mpg123_read(unpacker->Handle, to + filled, want - filled, &done);
        filled += done;
        if (rc == MPG123_DONE)
            break;
        if (rc == MPG123_NEW_FORMAT) {
            long rate = 0;
            int channels = 0, encoding = 0;
            if (mpg123_getformat(unpacker->Handle, &rate, &channels, &encoding) != MPG123_OK
                || uint32_t(rate) != unpacker->Format.Rate
                || uint32_t(channels) != unpacker->Format.Channels
                || encoding != MPG123_ENC_SIGNED_16) {
                SetError(self, FormatChanged);
                return -1;
            }
            continue;
        }
        if (rc != MPG123_OK && !unpacker->SourceFailed && unpacker->SourceEnded
            && mpg123_errcode(unpacker->Handle) == MPG123_ERR_READER)
            break;  // the file got shorter while it played: the end comes early
        if (rc != MPG123_OK) {
            if (!unpacker->SourceFailed)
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

const char *TP_CALL GetErrorText(TPluginRecord *self)
{
    if (!self->ErrorCode)
        return "";
    if (self->ErrorCode > 0)
        return mpg123_plain_strerror(int(self->ErrorCode));
    return OwnErrorText(self->ErrorCode);
}

// The host drives the chain only through the output; these are not called
// on a decoder record and do nothing.
void TP_CALL SetVolume(TPluginRecord *, int32_t, int32_t) {}
void TP_CALL PauseStream(TPluginRecord *) {}
void TP_CALL ResumeStream(TPluginRecord *) {}
void TP_CALL StopStream(TPluginRecord *) {}
void TP_CALL PlayStream(TPluginRecord *, int32_t, int32_t) {}

} // namespace

extern "C" TP_EXPORT void TP_CALL GetInfo(TPluginRecord *record)
{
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
}
