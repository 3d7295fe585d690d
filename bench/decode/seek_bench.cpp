// Seeks after an open through the real Feeder and Unpacker: the first far
// seeks in tagged files of 3 hours and of 1 GB, right after the open and
// 1 s after it, and seeks spread over a 10-minute file beside libmpg123's
// own after its full scan, on the same targets in the same run, each
// checked against a continuous decode. Then whether anything the open
// leaves running slows a stream that plays: a decode on one core alone,
// and beside the open of the 1 GB file. Prints figures, never fails on
// time.

#include "LongFiles.h"
#include "support/PluginChain.h"

#include <mpg123.h>

#include <sched.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double Milliseconds(Clock::time_point since)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - since).count();
}

// One frame's worth of stereo samples, as libmpg123's anchor reads.
constexpr int32_t ReadBytes = 1152 * 4;

struct TFigures {
    std::vector<double> Ms;
    double At(double quantile)
    {
        std::sort(Ms.begin(), Ms.end());
        return Ms.empty() ? -1 : Ms[size_t(quantile * double(Ms.size() - 1) + 0.5)];
    }
};

// A seek to target and the read of one frame's worth after it, timed; the
// samples read go to samples.
double SeekAndRead(TChain &chain, int32_t target, std::vector<int16_t> *samples)
{
    samples->assign(ReadBytes / 2, 0);
    const auto start = Clock::now();
    chain.Decoder.SetPosition(&chain.Decoder, target);
    const int32_t got = chain.Decoder.ChainRead(&chain.Decoder, samples->data(), ReadBytes);
    const double ms = Milliseconds(start);
    if (chain.Decoder.ErrorCode || got <= 0)
        return -1;
    samples->resize(size_t(got) / 2);
    return ms;
}

// The first seek of fresh opens to places in the second half of path,
// made right after the open, or wait later.
void FirstSeeks(const char *label, const std::string &path, std::chrono::milliseconds wait, int opens)
{
    Warm(path);
    TFigures first;
    std::vector<int16_t> samples;
    std::mt19937 random(20270102);
    for (int i = 0; i < opens; ++i) {
        TChain chain;
        if (!chain.Open(path)) {
            std::printf("  %s: the open failed\n", label);
            return;
        }
        const int32_t length = chain.Decoder.GetLength(&chain.Decoder);
        const int32_t target = std::uniform_int_distribution<int32_t>(length / 2, length - 44100)(random);
        std::this_thread::sleep_for(wait);
        first.Ms.push_back(SeekAndRead(chain, target, &samples));
    }
    std::printf("  %-30s %5lld ms after the open: p50 %7.2f ms, max %7.2f ms\n", label,
                static_cast<long long>(wait.count()), first.At(0.5), first.At(1.0));
}

// Seeks to targets over the whole file 1 s after the open, beside
// libmpg123's after mpg123_scan, and the samples after each beside a
// continuous decode.
// readAhead: the reader's option, the host's or a smaller one, to tell the
// decoder's part of a seek from the refill of the reader's buffer.
void SeeksIn10Minutes(int64_t readAhead, long anchorPreframes)
{
    const std::string &path = longfiles::Tagged10min;
    Warm(path);
    TChain whole;
    if (!whole.Open(path)) {
        std::printf("  the open of the 10-minute file failed\n");
        return;
    }
    const std::vector<int16_t> continuous = whole.ReadAll();
    TChain chain;
    chain.Reader.ReaderOption = readAhead;
    mpg123_handle *anchor = mpg123_new(nullptr, nullptr);
    if (!chain.Open(path) || !anchor || mpg123_param(anchor, MPG123_ADD_FLAGS, MPG123_GAPLESS | MPG123_QUIET, 0)
        || (anchorPreframes > 0 && mpg123_param(anchor, MPG123_PREFRAMES, anchorPreframes, 0) != MPG123_OK)
        || mpg123_format_none(anchor) != MPG123_OK
        || mpg123_format(anchor, 44100, MPG123_STEREO, MPG123_ENC_SIGNED_16) != MPG123_OK
        || mpg123_open(anchor, path.c_str()) != MPG123_OK || mpg123_scan(anchor) != MPG123_OK) {
        std::printf("  the opens of the 10-minute file failed\n");
        return;
    }
    // The first read after the scan tells the format, and no seek's.
    unsigned char first[ReadBytes];
    size_t got = 0;
    while (mpg123_read(anchor, first, sizeof first, &got) == MPG123_NEW_FORMAT) {
    }
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const int32_t length = chain.Decoder.GetLength(&chain.Decoder);
    std::mt19937 random(20270103);
    TFigures ours, theirs;
    std::vector<int16_t> samples(ReadBytes / 2);
    long wrong = 0, checked = 0, theirsWrong = 0;
    for (int i = 0; i < 400; ++i) {
        const int32_t target = std::uniform_int_distribution<int32_t>(0, length - 1152)(random);
        ours.Ms.push_back(SeekAndRead(chain, target, &samples));
        for (size_t s = 0; s < samples.size() && size_t(target) * 2 + s < continuous.size(); ++s, ++checked)
            wrong += samples[s] != continuous[size_t(target) * 2 + s];
        unsigned char frame[ReadBytes];
        size_t done = 0;
        const auto start = Clock::now();
        if (mpg123_seek(anchor, target, SEEK_SET) < 0 || mpg123_read(anchor, frame, sizeof frame, &done) != MPG123_OK)
            break;
        theirs.Ms.push_back(Milliseconds(start));
        const auto *pcm = reinterpret_cast<const int16_t *>(frame);
        for (size_t s = 0; s < done / 2 && size_t(target) * 2 + s < continuous.size(); ++s)
            theirsWrong += pcm[s] != continuous[size_t(target) * 2 + s];
    }
    mpg123_delete(anchor);
    std::printf("  400 seeks and a frame's read, 10-minute file, 1 s after the open, read-ahead %lld KiB: ours p50 %.3f"
                " p99 %.3f ms; libmpg123 after mpg123_scan, %s pre-frames, p50 %.3f p99 %.3f ms (goal: ours no"
                " worse); samples wrong: ours %ld, libmpg123's %ld, of %ld\n",
                static_cast<long long>(readAhead >> 10), ours.At(0.5), ours.At(0.99),
                anchorPreframes > 0 ? std::to_string(anchorPreframes).c_str() : "its own", theirs.At(0.5),
                theirs.At(0.99), wrong, theirsWrong, checked);
}

// A minute of a stream decoded on one core, alone or while the 1 GB
// tagged file has just been opened on the same core.
double DecodeMinute(bool besideOpen)
{
    TChain playing;
    if (!playing.Open(longfiles::Tagged10min))
        return -1;
    TChain other;
    if (besideOpen && !other.Open(longfiles::TaggedGigabyte))
        return -1;
    const auto start = Clock::now();
    const std::vector<int16_t> samples = playing.ReadAll(16384, nullptr, size_t(60 * 44100 * 2));
    return samples.empty() ? -1 : Milliseconds(start);
}

void Beside()
{
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(sched_getcpu(), &one);
    if (sched_setaffinity(0, sizeof one, &one) != 0) {
        std::printf("  could not pin to one core\n");
        return;
    }
    TFigures alone, beside;
    for (int i = 0; i < 3; ++i) {
        alone.Ms.push_back(DecodeMinute(false));
        beside.Ms.push_back(DecodeMinute(true));
    }
    std::printf("  a minute of 320 kbit/s decoded on one core: alone %.1f ms, right after the open of the 1 GB"
                " tagged file on the same core %.1f ms (median of 3)\n", alone.At(0.5), beside.At(0.5));
}

} // namespace

int main()
{
    if (!longfiles::MakeLongFiles()) {
        std::fprintf(stderr, "could not make the audio with sox, lame and cat\n");
        return 1;
    }
    std::printf("first seek and a frame's read after a fresh open, into the second half (goal: <= 5 ms 1 s after):\n");
    using std::chrono::milliseconds;
    FirstSeeks("tagged 3 h, 128 kbit/s", longfiles::Tagged3h, milliseconds(0), 10);
    FirstSeeks("tagged 3 h, 128 kbit/s", longfiles::Tagged3h, milliseconds(1000), 10);
    FirstSeeks("tagged 7 h, 320 kbit/s (1 GB)", longfiles::TaggedGigabyte, milliseconds(0), 10);
    FirstSeeks("tagged 7 h, 320 kbit/s (1 GB)", longfiles::TaggedGigabyte, milliseconds(1000), 10);
    // Our seeks decode 8 frames ahead of their target at the least, for
    // the bit reservoir; libmpg123 on its own fewer.
    SeeksIn10Minutes(TP_READER_OPTION, 0);
    SeeksIn10Minutes(64 << 10, 0);
    SeeksIn10Minutes(64 << 10, 8);
    Beside();
    return 0;
}
