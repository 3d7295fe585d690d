#pragma once

#include "fakes/FakeControl.h"
#include "plugin/Plugins.h"
#include "support/RecordingSlotUi.h"
#include "slot/SlotControl.h"

#include <gtest/gtest.h>

#include <sstream>

// Fake plug-ins loaded through the real loader, and slots built on them.
class SlotTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        Fakes = QuintuneFakeControl();
        Fakes->Reset();
        SetPluginFolders({FAKE_DIR});
        TRecordingHostUi loaderUi;
        ASSERT_TRUE(LoadPlugins(loaderUi));
    }

    void TearDown() override
    {
        for (auto it = Slots.rbegin(); it != Slots.rend(); ++it)
            DestroySlot(*it);
        Slots.clear();
        UnloadPlugins();
        SetPluginFolders({});
    }

    TPlaybackSlot *NewSlot()
    {
        Slots.push_back(CreateSlot(Ui));
        return Slots.back();
    }

    // The calls logged since the last look, as "role.Entry(args)", without
    // GetInfo.
    std::vector<std::string> Calls()
    {
        std::vector<std::string> out;
        for (const auto &call : Fakes->TakeCalls()) {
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
