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
    g.Left = static_cast<float>(std::pow(10.0, base - (balance > 0 ? balance / 2000.0 : 0.0)));
    g.Right = static_cast<float>(std::pow(10.0, base - (balance < 0 ? -balance / 2000.0 : 0.0)));
    return g;
}

intptr_t PackVolume(int32_t volume, int32_t balance)
{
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
    if (target == Target)
        return;
    Target = target;
    Left = std::max(frames, 1);
    Step = (Target - Value) / Left;
}

void TRing::Reset(size_t frames)
{
    Data.assign(frames * 2, 0);
    Capacity = frames;
    Head = Count = 0;
}

void TRing::Pop(size_t frames)
{
    Head += frames;
    if (Head >= Capacity)
        Head -= Capacity;
    Count -= frames;
}

void TRing::Push(const int16_t *src, size_t frames, unsigned channels)
{
    frames = std::min(frames, Space());
    size_t tail = Head + Count;
    if (tail >= Capacity)
        tail -= Capacity;
    Count += frames;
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
    return static_cast<int16_t>(std::clamp(v, -32768.0f, 32767.0f));
}

} // namespace

size_t TMixer::Consume(int16_t *out, size_t max, bool &changed)
{
    size_t n = 0;
    while (n < max) {
        const bool mute = Paused || FadeOut != TFadeOut::None;
        Fade.Retarget(mute ? 0.0f : 1.0f, RampFrames);
        if (mute && (Ring.Empty() || (Fade.Value == 0.0f && Fade.Target == 0.0f))) {
            Fade.Jump(0.0f);
            if (FadeOut != TFadeOut::None) {
                // Faded out: what the stopped run left is never heard.
                Ring.Clear();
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
    }
    return n;
}

void TMixer::SetGains(TGains gains, bool ramp)
{
    if (ramp) {
        Level[0].Retarget(gains.Left, RampFrames);
        Level[1].Retarget(gains.Right, RampFrames);
    } else {
        Level[0].Jump(gains.Left);
        Level[1].Jump(gains.Right);
    }
}

} // namespace speaker
