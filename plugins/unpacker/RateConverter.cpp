// The rate converter on libsoxr (see RateConverter.h).

#include "RateConverter.h"

#include "Handles.h"

#include <mpg123.h>
#include <soxr.h>

#include <algorithm>
#include <cstring>

namespace unpacker {

namespace {

// Frames a seek in a converted segment lets the resampler run on before
// its target, so that what it gives from there is what continuous play
// gives: far more than the filter's length.
constexpr int64_t ResamplerPreroll = 8192;

long CommonDivisor(long a, long b)
{
    while (b) {
        const long t = a % b;
        a = b;
        b = t;
    }
    return a;
}

// Starts the resampler of the current segment afresh (none where the
// segment has the output rate).
bool StartSegment(TUnpacker *unpacker)
{
    if (unpacker->Resampler) {
        soxr_delete(unpacker->Resampler);
        unpacker->Resampler = nullptr;
    }
    unpacker->Flushed = false;
    unpacker->SegmentOut = 0;
    if (unpacker->Segment >= unpacker->Segments.size())
        return true;
    const long rate = unpacker->Segments[unpacker->Segment].Rate;
    if (rate == long(unpacker->Format.SampleRate))
        return true;
    // No dither: the same input gives the same output, which a seek relies on.
    soxr_io_spec_t io = soxr_io_spec(SOXR_INT16_I, SOXR_INT16_I);
    io.flags |= SOXR_NO_DITHER;
    const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
    const soxr_runtime_spec_t runtime = soxr_runtime_spec(1);
    soxr_error_t error = nullptr;
    unpacker->Resampler = soxr_create(double(rate), double(unpacker->Format.SampleRate), unpacker->Format.Channels,
                                      &error, &io, &quality, &runtime);
    return unpacker->Resampler && !error;
}

// Appends up to count frames to Pending, never past the segment's end.
void Queue(TUnpacker *unpacker, const int16_t *frames, int64_t count)
{
    const auto &segment = unpacker->Segments[unpacker->Segment];
    count = std::min(count, segment.OutEnd - segment.Out - unpacker->SegmentOut);
    if (count <= 0)
        return;
    const size_t channels = unpacker->Format.Channels;
    unpacker->Pending.insert(unpacker->Pending.end(), frames, frames + size_t(count) * channels);
    unpacker->SegmentOut += count;
}

// Resamples count frames (none: the end of the segment's input) into
// Pending. False on a resampler error.
bool Resample(TUnpacker *unpacker, const int16_t *frames, size_t count)
{
    const size_t channels = unpacker->Format.Channels;
    const auto &segment = unpacker->Segments[unpacker->Segment];
    int16_t out[8192 * 2];
    const size_t room = sizeof out / sizeof out[0] / channels;
    size_t used = 0;
    for (;;) {
        size_t took = 0, gave = 0;
        soxr_error_t error = soxr_process(unpacker->Resampler, count ? frames + used * channels : nullptr,
                                          count - used, count ? &took : nullptr, out, room, &gave);
        if (error)
            return false;
        used += took;
        Queue(unpacker, out, int64_t(gave));
        if (count ? used >= count && gave < room : gave == 0)
            return true;
        if (unpacker->SegmentOut >= segment.OutEnd - segment.Out)
            return true;
    }
}

// Fills Pending with the next frames of a converted stream. Returns 1 when
// it added some, 0 at the end, -1 on an error.
int RefillConverted(TUnpacker *unpacker)
{
    const size_t channels = unpacker->Format.Channels;
    while (unpacker->Segment < unpacker->Segments.size()) {
        const auto &segment = unpacker->Segments[unpacker->Segment];
        const int64_t left = segment.OutEnd - segment.Out - unpacker->SegmentOut;
        if (left <= 0) {
            ++unpacker->Segment;
            if (!StartSegment(unpacker))
                return -1;
            continue;
        }
        const size_t before = unpacker->Pending.size();
        if (unpacker->DecodedAt < segment.DecodedEnd) {
            int16_t frames[4096 * 2];
            const int64_t want = std::min<int64_t>(4096, segment.DecodedEnd - unpacker->DecodedAt);
            size_t done = 0;
            int rc = mpg123_read(unpacker->Handle, frames, size_t(want) * channels * 2, &done);
            if (rc == MPG123_NEW_FORMAT) {
                long rate = 0;
                int formatChannels = 0, encoding = 0;
                if (mpg123_getformat(unpacker->Handle, &rate, &formatChannels, &encoding) != MPG123_OK
                    || size_t(formatChannels) != channels)
                    return -1;
                rc = MPG123_OK;
            }
            const int64_t got = int64_t(done / (channels * 2));
            if (rc != MPG123_OK && got == 0)
                return rc == MPG123_DONE || !unpacker->SourceFailed ? 0 : -1;  // the file ends early
            // The gapless cuts, by frame count.
            int64_t kept = 0;
            for (int64_t i = 0; i < got; ++i)
                if (!unpacker->Gapless.IsCut(unpacker->DecodedAt + i)) {
                    if (kept != i)
                        memcpy(frames + kept * int64_t(channels), frames + i * int64_t(channels), channels * 2);
                    ++kept;
                }
            unpacker->DecodedAt += got;
            if (!unpacker->Resampler)
                Queue(unpacker, frames, kept);
            else if (kept && !Resample(unpacker, frames, size_t(kept)))
                return -1;
        } else if (unpacker->Resampler && !unpacker->Flushed) {
            unpacker->Flushed = true;
            if (!Resample(unpacker, nullptr, 0))
                return -1;
        } else {
            // The resampler gives a frame or so less or more than the exact
            // ratio; the segment has the length the ratio gives.
            static const int16_t silence[2 * 64] = {};
            Queue(unpacker, silence, std::min<int64_t>(left, 64));
        }
        if (unpacker->Pending.size() > before)
            return 1;
    }
    return 0;
}

} // namespace

// ChainRead of a converted stream: whole frames, at most frames of them.
int64_t ConvertedRead(TUnpacker *unpacker, int16_t *to, int64_t frames)
{
    const size_t channels = unpacker->Format.Channels;
    int64_t filled = 0;
    while (filled < frames) {
        if (unpacker->PendingAt >= unpacker->Pending.size()) {
            unpacker->Pending.clear();
            unpacker->PendingAt = 0;
            const int rc = RefillConverted(unpacker);
            if (rc < 0)
                return -1;
            if (rc == 0)
                break;
            continue;
        }
        const int64_t pending = int64_t((unpacker->Pending.size() - unpacker->PendingAt) / channels);
        if (unpacker->Drop > 0) {
            const int64_t n = std::min(pending, unpacker->Drop);
            unpacker->PendingAt += size_t(n) * channels;
            unpacker->Drop -= n;
            continue;
        }
        const int64_t n = std::min(pending, frames - filled);
        memcpy(to + filled * int64_t(channels), unpacker->Pending.data() + unpacker->PendingAt,
               size_t(n) * channels * 2);
        unpacker->PendingAt += size_t(n) * channels;
        filled += n;
    }
    return filled;
}

// SetPosition of a converted stream. A converted segment restarts its
// resampler ResamplerPreroll frames or more before the target, at an input
// frame whose time is that of an output frame, so that its output from
// there lines up with continuous play. Returns false on an error.
bool ConvertedSeek(TUnpacker *unpacker, int64_t to)
{
    const auto &segments = unpacker->Segments;
    size_t index = 0;
    while (index + 1 < segments.size() && to >= segments[index].OutEnd)
        ++index;
    const auto &segment = segments[index];
    const long rate = segment.Rate, outRate = long(unpacker->Format.SampleRate);
    int64_t inFrom = 0, outFrom = 0;  // within the segment
    const int64_t offset = std::min(to - segment.Out, segment.OutEnd - segment.Out);
    if (rate == outRate) {
        inFrom = outFrom = offset;
    } else {
        const long divisor = CommonDivisor(rate, outRate);
        const int64_t inStep = rate / divisor, outStep = outRate / divisor;
        const int64_t in = offset * rate / outRate;
        inFrom = std::max<int64_t>(0, in - ResamplerPreroll) / inStep * inStep;
        outFrom = inFrom / inStep * outStep;
    }
    const int64_t decoded = unpacker->Gapless.Decoded(segment.Delivered + inFrom);
    const auto &samples = unpacker->IndexSamples;
    if (samples.empty() || samples.size() != unpacker->Index.size())
        return false;
    size_t entry = size_t(std::upper_bound(samples.begin(), samples.end(), decoded) - samples.begin());
    // Preframes or more before, for the reservoir.
    const size_t back = size_t((unpacker->Preframes + unpacker->IndexStep - 1) / unpacker->IndexStep) + 1;
    entry = entry > back ? entry - back : 0;
    if (OpenFresh(unpacker, unpacker->Index[entry]) != MPG123_OK)
        return false;
    unpacker->DecodedAt = samples[entry];
    const size_t channels = unpacker->Format.Channels;
    int16_t scratch[4096 * 2];
    while (unpacker->DecodedAt < decoded) {
        const int64_t want = std::min<int64_t>(4096, decoded - unpacker->DecodedAt);
        size_t done = 0;
        const int rc = mpg123_read(unpacker->Handle, scratch, size_t(want) * channels * 2, &done);
        unpacker->DecodedAt += int64_t(done / (channels * 2));
        if (rc == MPG123_DONE || (rc != MPG123_OK && rc != MPG123_NEW_FORMAT && !unpacker->SourceFailed))
            break;
        if (rc != MPG123_OK && rc != MPG123_NEW_FORMAT)
            return false;
    }
    unpacker->Segment = index;
    unpacker->Pending.clear();
    unpacker->PendingAt = 0;
    if (!StartSegment(unpacker))
        return false;
    unpacker->SegmentOut = outFrom;
    unpacker->Drop = offset - outFrom;
    return true;
}

// Lays out the segments of a stream whose rate changes, from the scan.
// Returns the length in output frames.
int64_t LayOutSegments(TUnpacker *unpacker, const TScan &scan)
{
    const TGapless &gapless = unpacker->Gapless;
    const long outRate = long(unpacker->Format.SampleRate);
    int64_t out = 0;
    for (size_t i = 0; i < scan.Runs.size(); ++i) {
        TUnpacker::TSegment segment{};
        segment.Decoded = scan.Runs[i].first;
        segment.DecodedEnd = i + 1 < scan.Runs.size() ? scan.Runs[i + 1].first : scan.Samples;
        segment.Rate = scan.Runs[i].second;
        segment.Delivered = gapless.Length(segment.Decoded);
        segment.DeliveredEnd = gapless.Length(segment.DecodedEnd);
        const int64_t delivered = segment.DeliveredEnd - segment.Delivered;
        segment.Out = out;
        out += (delivered * outRate + segment.Rate / 2) / segment.Rate;
        segment.OutEnd = out;
        unpacker->Segments.push_back(segment);
    }
    return out;
}

} // namespace unpacker
