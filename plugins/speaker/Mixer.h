#pragma once

// The Speaker's mixer: the ring of stereo frames between the decoder and
// the backend, and the gains applied as frames leave it. Plain code, no
// device and no lock of its own: its owner holds the instance's lock.

#include <cstddef>
#include <cstdint>
#include <deque>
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
    // The state frames later, as if Advance had been called for each.
    void Skip(size_t frames)
    {
        if (Left == 0)
            return;
        if (frames >= static_cast<size_t>(Left)) {
            Value = Target;
            Left = 0;
        } else {
            Value += Step * static_cast<float>(frames);
            Left -= static_cast<int>(frames);
        }
    }
};

// Stereo frames in a fixed ring. Frames popped may be kept behind the
// front (Kept), to be put back; they take room from Space.
class TRing {
public:
    // Room for frames read ahead, and for keep frames more kept behind.
    void Reset(size_t frames, size_t keep = 0);
    size_t Ahead() const { return AheadLimit; }
    size_t Size() const { return Count; }
    size_t Space() const
    {
        const size_t free = Capacity - Count - Behind;
        const size_t ahead = Count < AheadLimit ? AheadLimit - Count : 0;
        return free < ahead ? free : ahead;
    }
    bool Empty() const { return Count == 0; }
    void Clear() { Head = Count = Behind = 0; }
    size_t Kept() const { return Behind; }
    // Keeps the frames popped from now on.
    void Keep(size_t frames) { Behind += frames; }
    // The oldest kept frames are let go.
    void Forget(size_t frames) { Behind -= frames < Behind ? frames : Behind; }
    // The newest kept frames go back to the front; at most Kept().
    void Unpop(size_t frames);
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
    size_t AheadLimit = 0;
    size_t Head = 0;
    size_t Count = 0;
    size_t Behind = 0;
};

enum class TFadeOut { None, Stop, Seek };

// Frames handed to a sound server that may still be written over: where
// they went in the server's stream, and the ramps as they began.
struct TWritten {
    int64_t Index = 0;
    size_t Frames = 0;
    TRamp Fade;
    TRamp Level[2];
};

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
    // A pause, resume, stop, seek or gain change is to be heard as soon as
    // can be: a backend that holds much may write over what it holds.
    bool Changed = false;

    // A backend whose server holds what it was given for long keeps it
    // here, up to the given frames, so that a change can write over what
    // is not yet heard (Unwrite). 0: nothing is kept.
    size_t KeepLimit = 0;
    std::deque<TWritten> Written;

    // Fills up to max frames of out; returns how many carry audio. Sets
    // changed when a fade-out ended or a pause began to hold, which the
    // owner signals to whoever waits for it. at: where the frames go in
    // the server's stream, when they are kept.
    size_t Consume(int16_t *out, size_t max, bool &changed, int64_t at = 0);

    // The frames kept from index at on go back to the ring's front and
    // the ramps to their state at at, towards the gains last set; the
    // count given back.
    size_t Unwrite(int64_t at);
    // The frames kept that went before index at are heard: let go.
    void Forget(int64_t at);
    // The first index that can still be written over, or -1.
    int64_t WrittenFrom() const { return Written.empty() ? -1 : Written.front().Index; }

    void SetGains(TGains gains, bool ramp);
    void BeginFadeOut(TFadeOut why)
    {
        FadeOut = why;
        TailDone = false;
        Changed = true;
    }
    void ClearRing()
    {
        Ring.Clear();
        Written.clear();
    }
    // Drops what remains without sounding it.
    void DiscardNow()
    {
        ClearRing();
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
