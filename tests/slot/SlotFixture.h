#pragma once

#include "fakes/FakeControl.h"
#include "plugin/Plugins.h"
#include "slot/SlotControl.h"
#include "support/RecordingSlotUi.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

// Fake plug-ins loaded through the real loader, and slots built on them.
class SlotTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        Fakes = QuintuneFakeControl();
        Fakes->Reset();
        TRecordingHostUi loaderUi;
        ASSERT_TRUE(LoadPlugins(loaderUi, {FAKE_DIR}));
    }

    void TearDown() override
    {
        for (auto it = Slots.rbegin(); it != Slots.rend(); ++it)
            DestroySlot(*it);
        Slots.clear();
        UnloadPlugins();
    }

    TPlaybackSlot *NewSlot()
    {
        Slots.push_back(CreateSlot(Ui));
        return Slots.back();
    }

    // The calls logged since the last look, as "role.Entry(args)", without
    // GetInfo.
    std::vector<std::string> Calls() { return Format(Fakes->TakeCalls()); }

    static std::vector<std::string> Format(const std::vector<TFakeCall> &calls)
    {
        std::vector<std::string> out;
        for (const auto &call : calls) {
            if (call.Entry == "GetInfo")
                continue;
            std::ostringstream line;
            line << call.Role << "." << call.Entry;
            if (call.Entry == "SetPosition")
                line << "(" << call.Arg1 << ")";
            else if (call.Entry == "SetVolume" || call.Entry == "PlayStream")
                line << "(" << call.Arg1 << "," << call.Arg2 << ")";
            out.push_back(line.str());
        }
        return out;
    }

    // The host gives StopStream again while it waits for a run to end; how
    // often depends on the machine's load. Keeps the first stop of a run.
    static std::vector<std::string> OneStopPerRun(const std::vector<std::string> &calls)
    {
        std::vector<std::string> out;
        bool stopped = false;
        for (const auto &call : calls) {
            if (call == "output.StopStream") {
                if (stopped)
                    continue;
                stopped = true;
            } else if (call.rfind("output.SetPosition", 0) == 0 || call.rfind("output.OpenStream", 0) == 0) {
                stopped = false;
            }
            out.push_back(call);
        }
        return out;
    }

    // Waits until the worker of slot has entered PlayStream.
    void AwaitPlay(TPlaybackSlot *slot)
    {
        ASSERT_TRUE(Fakes->WaitForCall("PlayStream", &slot->Output));
    }

    TWatchdog Watchdog;
    TFakeControl *Fakes = nullptr;
    TRecordingSlotUi Ui;
    std::vector<TPlaybackSlot *> Slots;
};
