/*
 * Shapes decoded 16-bit audio into stereo output whose gains change by ramps instead of jumps.
 * Push fills the ring, Consume pops frames through the fade and the two channel gains, and Unwrite
 * and Forget work on the frames Consume kept, from the newest and the oldest end. The frame counts
 * in Written add up to the ring's Kept, so code that moves one must move the other. Nothing here
 * locks: the caller holds the lock across each call.
 */
#include "Mixer.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace speaker {

TGains GainsOf(int32_t volume, int32_t balance)
{
    // Hundredths of a decibel: gain = 10^(cB / 2000).
    const double base = volume / 2000.0;
    TGains g;
    // Volume -600 with balance 1000 gives a base of -0.3: left 10^-0.8, about 0.16, right 10^-0.3,
    // about 0.50.
    g.Left = static_cast<float>(std::pow(10.0, base - (balance > 0 ? balance / 2000.0 : 0.0)));
    g.Right = static_cast<float>(std::pow(10.0, base - (balance < 0 ? -balance / 2000.0 : 0.0)));
    return g;
}

intptr_t PackVolume(int32_t volume, int32_t balance)
{
    // Narrowing to 16 bits first keeps a negative volume's sign bits out of the balance half: -600
    // becomes 0xFDA8, not 0xFFFFFDA8.
    const uint32_t v = static_cast<uint16_t>(static_cast<int16_t>(volume));
    const uint32_t b = static_cast<uint16_t>(static_cast<int16_t>(balance));
    return static_cast<intptr_t>(v | (b << 16));
}

void UnpackVolume(intptr_t word, int32_t &volume, int32_t &balance)
{
    const uint32_t w = static_cast<uint32_t>(word);
    volume = static_cast<int16_t>(static_cast<uint16_t>(w & 0xFFFF));
    balance = static_cast<int16_t>(static_cast<uint16_t>(w >> 16));
}

void TRamp::Retarget(float target, int frames)
{
    // Consume calls this on each block; without the early return a ramp under way would start over
    // each time.
    if (target == Target)
        return;
    Target = target;
    // At least one frame, so the division below is defined. A ramp turned round midway starts from
    // the present Value, without a step.
    Left = std::max(frames, 1);
    Step = (Target - Value) / static_cast<float>(Left);
}

void TRing::Reset(size_t frames, size_t keep)
{
    Data.assign((frames + keep) * 2, 0);
    Capacity = frames + keep;
    AheadLimit = frames;
    Head = Count = Behind = 0;
}

void TRing::Pop(size_t frames)
{
    Head += frames;
    // One subtraction is enough as long as frames is at most Count, which the caller ensures.
    if (Head >= Capacity)
        Head -= Capacity;
    Count -= frames;
}

void TRing::Unpop(size_t frames)
{
    frames = std::min(frames, Behind);
    // Head is unsigned, so the wrap is added before subtracting: from Head 2 in a ring of 10, five
    // frames back is 7.
    Head = Head >= frames ? Head - frames : Head + Capacity - frames;
    Count += frames;
    Behind -= frames;
}

void TRing::Push(const int16_t *src, size_t frames, unsigned channels)
{
    // What does not fit is dropped without notice, so the caller checks Space first.
    frames = std::min(frames, Space());
    size_t tail = Head + Count;
    if (tail >= Capacity)
        tail -= Capacity;
    Count += frames;
    // Two passes at most: up to the wrap, then on from index 0.
    while (frames > 0) {
        const size_t run = std::min(frames, Capacity - tail);
        int16_t *dst = &Data[tail * 2];
        if (channels == 2) {
            std::memcpy(dst, src, run * 4);
            src += 2 * run;
        } else {
            for (size_t i = 0; i < run; ++i) {
                dst[2 * i] = dst[2 * i + 1] = src[i];
            }
            src += run;
        }
        frames -= run;
        tail = 0;
    }
}

namespace {

inline int16_t Scale(int16_t sample, float gain)
{
    const float v = std::nearbyint(sample * gain);
    // Clamped before the cast, since converting an out-of-range float to an integer is undefined.
    return static_cast<int16_t>(std::clamp(v, -32768.0f, 32767.0f));
}

} // namespace

size_t TMixer::Consume(int16_t *out, size_t max, bool &changed, int64_t at)
{
    const bool mute = Paused || FadeOut != TFadeOut::None;
    Fade.Retarget(mute ? 0.0f : 1.0f, RampFrames);
    // The ramps only advance within one call: their state at its start
    // gives their state at any frame of it.
    TWritten block{at, 0, Fade, {Level[0], Level[1]}};
    size_t n = 0;
    while (n < max) {
        // An empty ring ends a fade early, as no frames are left to carry it. The end of a full
        // fade is noticed on the pass after its last frame, so max must exceed the ramp by one for
        // this call to report it.
        if (mute && (Ring.Empty() || (Fade.Value == 0.0f && Fade.Target == 0.0f))) {
            Fade.Jump(0.0f);
            if (FadeOut != TFadeOut::None) {
                // Faded out: what the stopped run left is never heard.
                ClearRing();
                // The ring no longer keeps these frames, so they must not be recorded below; n
                // still counts them as output.
                block.Frames = 0;
                FadeOut = TFadeOut::None;
                TailDone = true;
            } else {
                Held = true;
            }
            changed = true;
            break;
        }
        if (Ring.Empty())
            break;
        Held = false;
        size_t run = 0;
        const int16_t *src = Ring.Front(run);
        run = std::min(run, max - n);
        int16_t *dst = out + 2 * n;
        if (Fade.Steady() && Level[0].Steady() && Level[1].Steady()) {
            // Most of the time: one gain per channel for the whole run.
            const float left = Fade.Value * Level[0].Value;
            const float right = Fade.Value * Level[1].Value;
            if (left == 1.0f && right == 1.0f) {
                std::memcpy(dst, src, run * 4);
            } else {
                for (size_t i = 0; i < run; ++i) {
                    dst[2 * i] = Scale(src[2 * i], left);
                    dst[2 * i + 1] = Scale(src[2 * i + 1], right);
                }
            }
        } else {
            // Within a ramp: gain per frame, up to where the last ramp ends,
            // so that a fade that reaches silence is seen above.
            const int ramp = std::max({Fade.Left, Level[0].Left, Level[1].Left});
            // Not all gains are steady here, so ramp is at least 1 and the loop moves on.
            run = std::min(run, static_cast<size_t>(ramp));
            for (size_t i = 0; i < run; ++i) {
                const float fade = Fade.Advance();
                dst[2 * i] = Scale(src[2 * i], Level[0].Advance() * fade);
                dst[2 * i + 1] = Scale(src[2 * i + 1], Level[1].Advance() * fade);
            }
        }
        Ring.Pop(run);
        Consumed += static_cast<int64_t>(run);
        n += run;
        block.Frames += run;
    }
    if (KeepLimit > 0 && block.Frames > 0) {
        Ring.Keep(block.Frames);
        Written.push_back(block);
        // Beyond the limit the oldest go, even if no one said they were heard.
        size_t over = Ring.Kept() > KeepLimit ? Ring.Kept() - KeepLimit : 0;
        // With a limit of 22050 and three blocks of 10000 kept, 7950 go: the oldest block is left
        // with 2050 frames, its ramps skipped ahead to match.
        Ring.Forget(over);
        while (over > 0 && !Written.empty()) {
            TWritten &w = Written.front();
            const size_t d = std::min(over, w.Frames);
            w.Index += static_cast<int64_t>(d);
            w.Frames -= d;
            w.Fade.Skip(d);
            w.Level[0].Skip(d);
            w.Level[1].Skip(d);
            over -= d;
            if (w.Frames == 0)
                Written.pop_front();
        }
    }
    return n;
}

size_t TMixer::Unwrite(int64_t at)
{
    // Saved first, because the loop puts back older ramps, whose targets may be out of date.
    const float left = Level[0].Target, right = Level[1].Target;
    size_t back = 0;
    while (!Written.empty()) {
        TWritten &w = Written.back();
        const int64_t end = w.Index + static_cast<int64_t>(w.Frames);
        if (end <= at)
            break;
        // With blocks of 1000 frames at 0 and 1000, at = 600 takes back the second whole and 400
        // of the first.
        const size_t keep = at > w.Index ? static_cast<size_t>(at - w.Index) : 0;
        back += w.Frames - keep;
        Fade = w.Fade;
        Level[0] = w.Level[0];
        Level[1] = w.Level[1];
        Fade.Skip(keep);
        Level[0].Skip(keep);
        Level[1].Skip(keep);
        if (keep > 0) {
            w.Frames = keep;
            break;
        }
        Written.pop_back();
    }
    if (back == 0)
        return 0;
    Ring.Unpop(back);
    Consumed -= static_cast<int64_t>(back);
    Held = false;
    // Fade gets no new target here; the next Consume sets it from Paused and FadeOut.
    Level[0].Retarget(left, RampFrames);
    Level[1].Retarget(right, RampFrames);
    return back;
}

void TMixer::Forget(int64_t at)
{
    while (!Written.empty()) {
        TWritten &w = Written.front();
        if (w.Index >= at)
            break;
        // A block of 1000 frames at 500, heard up to 800, loses 300 and then starts at 800 with
        // 700.
        const size_t d = std::min(static_cast<size_t>(at - w.Index), w.Frames);
        Ring.Forget(d);
        w.Index += static_cast<int64_t>(d);
        w.Frames -= d;
        w.Fade.Skip(d);
        w.Level[0].Skip(d);
        w.Level[1].Skip(d);
        if (w.Frames > 0)
            break;
        Written.pop_front();
    }
}

void TMixer::SetGains(TGains gains, bool ramp)
{
    if (ramp) {
        // Compared with the targets, not the present values, so setting the same gains again
        // during a ramp asks for no rewrite.
        Changed = Changed || gains.Left != Level[0].Target || gains.Right != Level[1].Target;
        Level[0].Retarget(gains.Left, RampFrames);
        Level[1].Retarget(gains.Right, RampFrames);
    } else {
        Level[0].Jump(gains.Left);
        Level[1].Jump(gains.Right);
    }
}

} // namespace speaker
