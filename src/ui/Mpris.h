#pragma once

#include "ui/SlotRules.h"

#include <QObject>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

// What the players need of the window beyond the slots' rules.
struct TMprisWindow {
    // Brings the window forward.
    std::function<void()> Raise;
    // Runs an action once the call that asked for it has been answered, so
    // that a caller never waits on a box the action brings up.
    std::function<void(std::function<void()> action)> Later;
};

class TMprisPlayer;

// A start that runs beside the one owning the program's name tells its
// players apart by its process id, as org.mpris.MediaPlayer2.quintune.
// slot<n>.instance<pid>; 0, as at first, keeps the plain names. Takes effect
// for the players registered after it.
void NamePlayersByInstance(int64_t pid);

// One MPRIS player per slot holding a file, each on a bus connection of its
// own, as org.mpris.MediaPlayer2.quintune.slot<n>: every player has the
// same object path, which one connection could serve only once. Each
// follows its slot through the rules' signals: registered while the slot
// holds a file, PropertiesChanged for whatever changed, Seeked after a seek.
class TMprisPlayers : public QObject {
public:
    TMprisPlayers(TSlotRules &rules, TMprisWindow window);
    ~TMprisPlayers() override;

private:
    // Registers or drops the slot's player, and tells the bus what changed.
    void Update(int index);

    TSlotRules &Rules;
    TMprisWindow Window;
    std::vector<std::unique_ptr<TMprisPlayer>> Players;
};
