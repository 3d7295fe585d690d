#pragma once

// The Speaker's mixer: the ring of stereo frames between the decoder and
// the backend, and the gains applied as frames leave it. Plain code, no
// device and no lock of its own: its owner holds the instance's lock.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace speaker {

struct TGains {
    float Left = 1.0f;
    float Right = 1.0f;
};

// Volume and balance as the host gives them, in hundredths of a decibel:
// balance attenuates the opposite channel.
TGains GainsOf(int32_t volume, int32_t balance);

// Volume and balance in one record word, so that a SetVolume while closed
// holds for the next stream: the low 16 bits the volume, the high 16 bits
// the balance. Zero-filled means 0/0.
intptr_t PackVolume(int32_t volume, int32_t balance);
void UnpackVolume(intptr_t word, int32_t &volume, int32_t &balance);

// One gain with a linear ramp towards its target.
struct TRamp {
    float Value = 1.0f;
    float Target = 1.0f;
    float Step = 0.0f;
    int Left = 0;

    void Jump(float v)
    {
        Value = Target = v;
        Left = 0;
    }
    void Retarget(float target, int frames);
    // The gain of the next frame; the last frame of a ramp gets the target
    // exactly, so a ramp back to 1 ends bit exact.
    float Advance()
    {
        if (Left > 0) {
            --Left;
            Value = Left == 0 ? Target : Value + Step;
        }
        return Value;
    }
    bool Steady() const { return Left == 0; }
};

// Stereo frames in a fixed ring.
class TRing {
public:
    void Reset(size_t frames);
    size_t Size() const { return Count; }
    size_t Space() const { return Capacity - Count; }
    bool Empty() const { return Count == 0; }
    void Clear() { Head = Count = 0; }
    // The frames from the front up to the ring's wrap.
    const int16_t *Front(size_t &frames) const
    {
        frames = Head + Count <= Capacity ? Count : Capacity - Head;
        return &Data[Head * 2];
    }
    void Pop(size_t frames);
    // Appends frames of 1 or 2 channels; mono plays on both sides, so
    // balance works as on stereo. At most Space() frames.
    void Push(const int16_t *src, size_t frames, unsigned channels);

private:
    std::vector<int16_t> Data;
    size_t Capacity = 0;
    size_t Head = 0;
    size_t Count = 0;
};

enum class TFadeOut { None, Stop, Seek };

struct TMixer {
    TRing Ring;
    TRamp Fade;     // pause, stop, seek and the start of a run
    TRamp Level[2]; // volume and balance
    int RampFrames = 1;

    bool Paused = false;
    TFadeOut FadeOut = TFadeOut::None;
    bool TailDone = true; // no fade-out is waiting to be sounded
    bool Held = false;    // paused and silent: nothing is being taken
    int64_t Consumed = 0; // frames taken out since the last Restart

    // Fills up to max frames of out; returns how many carry audio. Sets
    // changed when a fade-out ended or a pause began to hold, which the
    // owner signals to whoever waits for it.
    size_t Consume(int16_t *out, size_t max, bool &changed);

    void SetGains(TGains gains, bool ramp);
    void BeginFadeOut(TFadeOut why)
    {
        FadeOut = why;
        TailDone = false;
    }
    // Drops what remains without sounding it.
    void DiscardNow()
    {
        Ring.Clear();
        Fade.Jump(0.0f);
        FadeOut = TFadeOut::None;
        TailDone = true;
    }
    // A run begins: at full level, or ramping in from silence.
    void BeginRun(bool fadeIn)
    {
        Fade.Jump(Paused || fadeIn ? 0.0f : 1.0f);
        Held = Paused;
    }
};

} // namespace speaker
