#include <tonepath/plugin.h>

#include <gtest/gtest.h>

#include <cstddef>

// On this machine a word is 8 bytes: each field sits at its word index
// times 8. The static_asserts in the header already hold this; the table
// here names the words the way the interface documents them.
TEST(RecordLayout, WordsSitAtTheirIndexTimesTheWordSize)
{
    const struct {
        const char *field;
        size_t offset;
        size_t word;
    } fields[] = {
        {"Name", offsetof(TPluginRecord, Name), 3},
        {"FileName", offsetof(TPluginRecord, FileName), 8},
        {"ReaderOption", offsetof(TPluginRecord, ReaderOption), 9},
        {"Source", offsetof(TPluginRecord, Source), 11},
        {"ErrorCode", offsetof(TPluginRecord, ErrorCode), 13},
        {"Opened", offsetof(TPluginRecord, Opened), 14},
        {"OpenStream", offsetof(TPluginRecord, OpenStream), 16},
        {"GetInfoText", offsetof(TPluginRecord, GetInfoText), 19},
        {"PlayStream", offsetof(TPluginRecord, PlayStream), 28},
        {"Reserved30", offsetof(TPluginRecord, Reserved30), 30},
    };
    for (const auto &f : fields)
        EXPECT_EQ(f.offset, f.word * sizeof(void *)) << f.field;
    EXPECT_EQ(sizeof(TPluginRecord), 31 * sizeof(void *));
}

TEST(RecordLayout, ThirtyTwoBitValuesReadBackThroughTheirWord)
{
    TPluginRecord record{};
    record.ReaderOption = 4194304;
    record.ErrorCode = -5;
    EXPECT_EQ(static_cast<int32_t>(record.ReaderOption), 4194304);
    EXPECT_EQ(static_cast<int32_t>(record.ErrorCode), -5);
}
