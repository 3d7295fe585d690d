#pragma once

#include "slot/SlotControl.h"

#include <QString>
#include <QVariantMap>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

// What the window tells a media player about its slot, and what the player
// asks of the window. The window applies its own rules: a request that the
// buttons would not offer does nothing. Act and Seek only ask: the window
// acts once the call has been answered, so that a caller never waits on a
// box the action brings up.
struct TRemoteSlot {
    struct TState {
        bool Open = false;
        bool Playing = false;
        bool Paused = false; // what is heard
        bool Busy = false;   // a box is open: the window does nothing now
        double Volume = 1.0; // the Volume bar: 1 at the top, 0 at the bottom
        bool Abandoned = false; // the slot was given up: nothing can be done with it
        int64_t PositionMicros = 0;
        int64_t LengthMicros = 0;
        QString Name;   // the entry's file name
        QString Path;
        QString Stream; // the decoder's text
        TSlotTags Tags; // the file's own, where the decoder gives them
    };
    enum class TAction { Play, Pause, PlayPause, Stop };

    std::function<TState(int index)> State;
    std::function<void(int index, TAction action)> Act;
    // To a position in microseconds, from the start or from where it is.
    std::function<void(int index, int64_t micros, bool relative)> Seek;
    // As a move of the Volume bar to that place would.
    std::function<void(int index, double volume)> SetVolume;
    // Brings the window forward.
    std::function<void()> Raise;
};

// The Volume bar's position, 0 at the top to VolumeBarBottom (-50 dB, not
// mute) at the bottom, as a player's volume, 1.0 to 0.0, linear; and a
// volume back to the nearest position.
constexpr int32_t VolumeBarBottom = 5000;
double VolumeOfBar(int32_t position);
int32_t BarOfVolume(double volume);

class TMprisPlayer;

// A start that runs beside the one owning the program's name tells its
// players apart by its process id, as org.mpris.MediaPlayer2.quintune.
// slot<n>.instance<pid>; 0, as at first, keeps the plain names. Takes effect
// for the players registered after it.
void NamePlayersByInstance(int64_t pid);

// One MPRIS player per slot with a file open, each on a bus connection of
// its own, as org.mpris.MediaPlayer2.quintune.slot<n>: every player has
// the same object path, which one connection could serve only once.
class TMprisPlayers {
public:
    explicit TMprisPlayers(TRemoteSlot remote);
    ~TMprisPlayers();

    // Registers the players of open slots and drops those of empty ones;
    // tells the bus what changed.
    void Update(int count);

    TRemoteSlot Remote;

private:
    std::vector<std::unique_ptr<TMprisPlayer>> Players;
};
