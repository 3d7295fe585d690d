// The primer of a seek's handle (see Priming.h).
//
// A handle opened in the middle of a Layer III stream has no bit reservoir:
// the first frames it decodes draw on bytes it never read, come out as
// noise, and where that noise makes libmpg123 give up on a granule, its
// synthesis skips 18 steps of its ring of 16 slots. How often depends on
// the bytes, not on the frame's number, so no choice of entry frame alone
// puts the ring where continuous play has it; in small frames (8 kHz at
// 24 kbit/s, a reservoir of more than a frame) one or two samples in 2048
// came out a step apart. Silent frames in front of the first real one make
// the start exact instead: their side information is zero, their main data
// ends with the bytes the real frame's main_data_begin reaches back to, and
// there are as many as bring the ring to continuous play's place. Two real
// frames later (one for the overlap of the transform, one to refill the
// synthesis), every sample is continuous play's.

#include "Priming.h"

#include "ReaderIo.h"

#include <algorithm>
#include <numeric>

namespace unpacker {

namespace {

// Bytes read from the entry on: more than the frames from an entry to its
// target (at most three times ScanIndexStep, of at most 1441 bytes), and
// as many as the Feeder reads past its read-ahead buffer, which it would
// otherwise refill, whole, once for this read and once more for the
// handle's.
constexpr int32_t WalkBytes = 65536;

// Frames decoded before the target: the transform's overlap and the
// synthesis's history.
constexpr int64_t WarmFrames = 2;

struct TFrameAt {
    int64_t Offset;
    int Size;
};

bool IsLsf(const unsigned char *h) { return ((h[1] >> 3) & 1) == 0; }
bool IsMono(const unsigned char *h) { return (h[3] >> 6) == 3; }
bool HasCrc(const unsigned char *h) { return (h[1] & 1) == 0; }

int SideInfoBytes(const unsigned char *h)
{
    return IsLsf(h) ? (IsMono(h) ? 9 : 17) : (IsMono(h) ? 17 : 32);
}

// Where the frame's side information starts.
int SideInfoAt(const unsigned char *h) { return 4 + (HasCrc(h) ? 2 : 0); }

int MainDataBegin(const unsigned char *h)
{
    const unsigned char *side = h + SideInfoAt(h);
    return IsLsf(h) ? side[0] : (side[0] << 1) | (side[1] >> 7);
}

void SetMainDataBegin(unsigned char *h, int begin)
{
    unsigned char *side = h + SideInfoAt(h);
    if (IsLsf(h)) {
        side[0] = static_cast<unsigned char>(begin);
    } else {
        side[0] = static_cast<unsigned char>(begin >> 1);
        side[1] = static_cast<unsigned char>((begin & 1) << 7);
    }
}

// The size of the frame at p, or 0 where none of the stream's kind is.
int FrameSizeAt(const TUnpacker *unpacker, const unsigned char *p, const unsigned char *entry)
{
    if (p[0] != 0xFF || (p[1] & 0xFE) != (entry[1] & 0xFE) || (p[2] & 0x0C) != (entry[2] & 0x0C))
        return 0;
    const int size = FrameSizes[size_t((p[1] >> 1) & 15) << 7 | size_t(p[2] >> 1)];
    if (size == 0 && unpacker->FreeSize > 0 && (p[2] >> 4) == 0)
        return unpacker->FreeSize + ((p[2] >> 1) & 1);
    return size;
}

// Reads up to size bytes at offset, fewer at the end of the file; how many,
// or -1 on an error.
int32_t ReadUpTo(TPluginRecord *source, int64_t offset, unsigned char *to, int32_t size)
{
    if (source->ChainSeek(source, offset, SEEK_SET) != offset)
        return -1;
    int32_t done = 0;
    while (done < size) {
        const int32_t got = source->ChainRead(source, to + done, size - done);
        if (got < 0)
            return -1;
        if (got == 0)
            break;
        done += got;
    }
    return done;
}

// The frames from the entry up to and with the target's, in block.
bool WalkFrames(const TUnpacker *unpacker, const unsigned char *block, int32_t fill, int64_t count,
                std::vector<TFrameAt> *frames)
{
    int64_t at = 0;
    while (int64_t(frames->size()) < count) {
        if (at + 4 > fill)
            return false;
        const int size = FrameSizeAt(unpacker, block + at, block);
        // A frame too short for its side information is damage.
        if (size < SideInfoAt(block + at) + SideInfoBytes(block + at) || at + size > fill)
            return false;
        frames->push_back({at, size});
        at += size;
    }
    return true;
}

// The last want bytes of the main data of the frames before frames[first]
// (from the entry on), into tail; false where they hold fewer.
bool ReservoirBefore(const unsigned char *block, const std::vector<TFrameAt> &frames, size_t first, int want,
                     std::vector<unsigned char> *tail)
{
    tail->assign(size_t(want), 0);
    size_t left = size_t(want);
    for (size_t k = first; k-- > 0 && left > 0;) {
        const unsigned char *frame = block + frames[k].Offset;
        const int data = SideInfoAt(frame) + SideInfoBytes(frame);
        const size_t bytes = std::min(left, size_t(std::max(0, frames[k].Size - data)));
        std::copy(frame + frames[k].Size - bytes, frame + frames[k].Size, tail->begin() + long(left - bytes));
        left -= bytes;
    }
    return left == 0;
}

// Steps of the synthesis's ring after which it stands where it stood, in
// frames of spf samples: one step each 32 samples, 16 slots.
int64_t RingPeriod(int spf)
{
    return 16 / std::gcd<int64_t>(spf / 32, 16);
}

// Silent frames like model (no CRC), as many as count, whose main data ends
// with tail; the last ones carry it, each reaching back to the one before.
std::vector<unsigned char> SilentFrames(const unsigned char *model, int size, int64_t count,
                                        const std::vector<unsigned char> &tail)
{
    std::vector<unsigned char> frames(size_t(count) * size_t(size), 0);
    const int room = size - 4 - SideInfoBytes(model);
    size_t left = tail.size();
    for (int64_t k = count; k-- > 0;) {
        unsigned char *frame = &frames[size_t(k) * size_t(size)];
        std::copy(model, model + 4, frame);
        frame[1] |= 1;  // no CRC: its two bytes would check nothing
        const size_t bytes = std::min(left, size_t(room));
        std::copy(tail.begin() + long(left - bytes), tail.begin() + long(left), frame + size - bytes);
        left -= bytes;
        SetMainDataBegin(frame, int(left));
    }
    return frames;
}

} // namespace

bool PrimeSeek(TUnpacker *unpacker, int64_t entryFrame, off_t entryOffset, int64_t target, TPrimedStart *start)
{
    const int64_t first = target - WarmFrames;
    if (first <= entryFrame)
        return false;
    std::vector<unsigned char> block(static_cast<size_t>(WalkBytes));
    const int32_t fill = ReadUpTo(unpacker->Source, entryOffset, block.data(), WalkBytes);
    if (fill <= 4)
        return false;
    if (block[0] == 0xFF && ((block[1] >> 1) & 3) != 1) {
        unpacker->NotLayerIII = true;
        return false;
    }
    std::vector<TFrameAt> frames;
    if (!WalkFrames(unpacker, block.data(), fill, target - entryFrame + 1, &frames))
        return false;
    const size_t real = size_t(first - entryFrame);
    const unsigned char *frame = block.data() + frames[real].Offset;
    std::vector<unsigned char> tail;
    if (!ReservoirBefore(block.data(), frames, real, MainDataBegin(frame), &tail))
        return false;
    const unsigned char *model = block.data() + frames[real - 1].Offset;
    const int size = frames[real - 1].Size;
    const int room = size - 4 - SideInfoBytes(model);
    if (room <= 0)
        return false;
    const int64_t fewest = std::max<int64_t>(1, (int64_t(tail.size()) + room - 1) / room);
    const int64_t period = RingPeriod(unpacker->SamplesPerFrame);
    const int64_t count = fewest + ((first - fewest) % period + period) % period;
    if (first - count < 0)
        return false;
    start->Frame = first - count;
    // The stream's bytes already read follow from memory: the Feeder is
    // asked again only past them.
    start->Primer = SilentFrames(model, size, count, tail);
    start->Primer.insert(start->Primer.end(), block.begin() + frames[real].Offset, block.begin() + fill);
    start->Offset = entryOffset + fill;
    return true;
}

} // namespace unpacker
