// Runs with SDL_AUDIODRIVER naming a driver that does not exist: a slot
// that needs a sound device cannot open, while slots on the file sink play
// on.

#include "ChainFixture.h"

class NoDeviceTest : public ChainTest {};

TEST_F(NoDeviceTest, OpenShowsTheOutputsErrorAndTheOtherSlotsPlayOn)
{
    unsetenv("QUINTUNE_SPEAKER_SINK_FAST");
    for (int i = 0; i < SlotCount - 1; ++i) {
        ASSERT_NO_FATAL_FAILURE(OpenLongerThanTheTest(Slots[i]));
        StartPlayback(Slots[i]);
    }
    unsetenv("QUINTUNE_SPEAKER_SINK");
    TPlaybackSlot *slot = Slots[SlotCount - 1];

    EXPECT_FALSE(OpenFile(slot, FixturePath("cbr192.mp3")));

    EXPECT_FALSE(IsOpen(slot));
    EXPECT_EQ(slot->Decoder.Opened, 0) << "the decoder is closed again";
    const auto boxes = Ui.BoxesSeen();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].Caption, OutputInfo.Name);
    EXPECT_EQ(boxes[0].Icon, TMessageIcon::Error);
    EXPECT_FALSE(boxes[0].Text.empty());
    for (int i = 0; i < SlotCount - 1; ++i) {
        EXPECT_TRUE(IsPlaying(Slots[i])) << "slot " << i;
        StopPlayback(Slots[i]);
    }
    // A second try fails the same way, without a hang or a crash.
    EXPECT_FALSE(OpenFile(slot, FixturePath("cbr192.mp3")));
    EXPECT_EQ(Ui.BoxesSeen().size(), 2u);
}
