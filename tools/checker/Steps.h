#pragma once

// The checks, one step a row: each step drives the three libraries the way
// the player does and reports per library or per slot.

#include <string>

struct TOptions {
    std::string Folder;
    std::string File;
    int PlayMs = 1000;
    int SeekPlayMs = 300;
    // The contract's bound: PlayStream returns within 100 ms of StopStream.
    int StopTimeoutMs = 100;
    int CallTimeoutMs = 5000;
};

// Runs the steps in order, in this process; ends it through Finish.
[[noreturn]] void RunSteps(const TOptions &options);
