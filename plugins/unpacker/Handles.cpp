// The libmpg123 handles of an instance (see Handles.h).

#include "Handles.h"

#include "ReaderIo.h"

#include <algorithm>
#include <cstdio>
#include <utility>

namespace unpacker {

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
            // Every rate as it is; the channels as asked, or either.
            const long *rates = nullptr;
            size_t rateCount = 0;
            mpg123_rates(&rates, &rateCount);
            const int layouts = channels == 1 ? MPG123_MONO : channels == 2 ? MPG123_STEREO : MPG123_MONO | MPG123_STEREO;
            for (size_t i = 0; i < rateCount && *rc == MPG123_OK; ++i)
                *rc = mpg123_format(handle, rates[i], layouts, MPG123_ENC_SIGNED_16);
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
int OpenFresh(TUnpacker *unpacker, int64_t base, std::vector<unsigned char> primer)
{
    if (unpacker->Handle) {
        mpg123_delete(unpacker->Handle);
        unpacker->Handle = nullptr;
    }
    unpacker->Base = base;
    unpacker->Primer = std::move(primer);
    unpacker->PrimerAt = 0;
    if (unpacker->Source->ChainSeek(unpacker->Source, base, SEEK_SET) != base) {
        // The reader's own error is the one to tell.
        unpacker->SourceFailed = unpacker->Source->ErrorCode != 0;
        return MPG123_LSEEK_FAILED;
    }
    int rc = MPG123_OK;
    const bool converting = unpacker->Converting;
    mpg123_handle *handle = NewHandle(converting ? 0 : unpacker->Format.SampleRate, int(unpacker->Format.Channels), &rc);
    if (!handle)
        return rc;
    unpacker->Handle = handle;
    // A converting handle gives every rate as it is and cuts nothing: the
    // cuts are made on its frames by their count (see ConvertedRead).
    if (converting && (rc = mpg123_param(handle, MPG123_REMOVE_FLAGS, MPG123_GAPLESS, 0)) != MPG123_OK)
        return rc;
    // A seek decodes frames ahead of its target to refill the bit reservoir
    // (see PreframesFor), more than the library's default. In the middle of
    // a stream an Info frame is one more frame, as it is to the handle that
    // plays from the start.
    if ((rc = mpg123_param(handle, MPG123_PREFRAMES, unpacker->Preframes, 0)) != MPG123_OK
        || ((base > 0 || converting || unpacker->HideTag)
            && (rc = mpg123_param(handle, MPG123_ADD_FLAGS, MPG123_IGNORE_INFOFRAME, 0)) != MPG123_OK)
        || (rc = mpg123_open_handle(handle, unpacker)) != MPG123_OK)
        return rc;
    // Our index goes to the handle only where a seek falls back to
    // libmpg123's own (see HandIndex): a copy made here would cost every
    // open of a long stream a fresh page, and a fault, per 4 KiB of it.
    unpacker->IndexHanded = 0;
    return rc;
}

int HandIndex(TUnpacker *unpacker)
{
    mpg123_handle *handle = unpacker->Handle;
    if (!handle || unpacker->Base != 0 || unpacker->Converting || !unpacker->IndexFromStart
        || unpacker->Index.size() <= unpacker->IndexHanded)
        return MPG123_OK;
    const int rc = mpg123_set_index(handle, unpacker->Index.data(), unpacker->IndexStep, unpacker->Index.size());
    if (rc == MPG123_OK)
        unpacker->IndexHanded = unpacker->Index.size();
    return rc;
}

// Where the tag's frame count is a lie (AudioStart set), libmpg123 is not
// shown the tag: a handle that reads it spends time in proportion to the
// count before its first frame, 35 s for a count of 2^32. The handle opens
// at the first audio frame instead, as a seek's handle does, and makes
// the start's cut itself.
int OpenAtStart(TUnpacker *unpacker)
{
    if (unpacker->AudioStart <= 0)
        return OpenFresh(unpacker);
    const int rc = OpenFresh(unpacker, unpacker->AudioStart);
    if (rc != MPG123_OK)
        return rc;
    unpacker->DecodedAt = 0;
    const off_t skipped = SkipByDecoding(unpacker, off_t(unpacker->Gapless.Begin));
    if (skipped < 0)
        return unpacker->Handle ? mpg123_errcode(unpacker->Handle) : MPG123_ERR;
    unpacker->DecodedAt = skipped;
    return MPG123_OK;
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

} // namespace unpacker
