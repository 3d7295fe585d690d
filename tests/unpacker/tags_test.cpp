// The real Unpacker.tpx over the real Feeder.tpx on files with ID3 tags
// made here: what its ChainTags gives for each kind of tag.

#include "support/PluginChain.h"
#include "support/TaggedAudio.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <cctype>
#include <ostream>
#include <string>
#include <vector>

namespace {

using tagged::TFrame;

// UTF-16 with a little-endian byte order mark, from ASCII and the code
// points given.
std::string Utf16Body(const std::u16string &text)
{
    std::string body("\x01\xFF\xFE", 3);
    for (char16_t c : text) {
        body += char(c & 0xFF);
        body += char(c >> 8);
    }
    return body;
}

struct TTagCase {
    const char *Name;
    std::string LameTags;           // lame writes the tags
    std::vector<TFrame> Front;      // or ours: an ID3v2 tag in front
    std::string Back;               // and an ID3v1 tag at the end
    const char *Title, *Artist, *Album;
    int32_t Track;
    int Version = 3; // of our ID3v2 tag
};

std::vector<TTagCase> TagCases()
{
    using tagged::Id3v1;
    using tagged::Latin1Body;
    return {
        {"lame's ID3v2", "--id3v2-only --tt 'Morning tone' --ta 'The Sines' --tl 'Test signals' --tn 3/12", {}, "",
         "Morning tone", "The Sines", "Test signals", 3},
        {"lame's ID3v1.1", "--id3v1-only --tt 'Evening tone' --ta 'Cosines' --tl 'Signals' --tn 7", {}, "",
         "Evening tone", "Cosines", "Signals", 7},
        {"lame's both", "--add-id3v2 --tt 'Both' --ta 'Tags' --tl 'Here' --tn 1", {}, "", "Both", "Tags", "Here", 1},
        {"no tag at all", "", {}, "", "", "", "", 0},
        {"ID3v2 in Latin-1",
         "",
         {{"TIT2", Latin1Body("Caf\xE9 M\xFCller")}, {"TPE1", Latin1Body("Bj\xF6rk")}, {"TALB", Latin1Body("\xC9t\xE9")},
          {"TRCK", Latin1Body("05")}},
         "",
         "Café Müller", "Björk", "Été", 5},
        {"ID3v2 in UTF-16", "", {{"TIT2", Utf16Body(u"Sn\u00F6man \u2603")}, {"TPE1", Utf16Body(u"\u4E00\u4E8C")}}, "",
         "Snöman ☃", "一二", "", 0},
        // ID3v2.4's encoding in a 2.3 tag, with bytes that are no UTF-8.
        {"ID3v2 UTF-8 with bad bytes", "", {{"TIT2", std::string("\x03") + "Bad \xFF\xC3 name"}}, "",
         "Bad \xEF\xBF\xBD\xEF\xBF\xBD name", "", "", 0},
        {"ID3v1 in Latin-1", "", {}, Id3v1("Gr\xFC\xDF" "e", "Se\xF1or", "Fa\xE7" "ade", 12), "Grüße", "Señor",
         "Façade", 12},
        // ID3v1.0: the comment's last bytes are text, not a track.
        {"ID3v1.0 without a track", "", {}, Id3v1("Plain", "Old", "Tag"), "Plain", "Old", "Tag", 0},
        // What the ID3v2 tag lacks comes from the ID3v1 tag.
        {"ID3v2 title, ID3v1 the rest", "", {{"TIT2", Latin1Body("From v2")}}, Id3v1("From v1", "Artist v1", "Album v1", 9),
         "From v2", "Artist v1", "Album v1", 9},
        {"track number that is no number", "", {{"TIT2", Latin1Body("T")}, {"TRCK", Latin1Body("A/2")}}, "", "T", "",
         "", 0},
        // ID3v2.4 keeps several values of a frame apart by NULs: artists
        // come one a line, the others joined.
        {"ID3v2.4 with several values",
         "",
         {{"TIT2", std::string("\x03" "Duet", 5)}, {"TPE1", std::string("\x03" "Alpha\0Beta\0", 12)},
          {"TALB", std::string("\x03" "One\0Two", 8)}, {"TRCK", std::string("\x03" "2/9", 4)}},
         "",
         "Duet", "Alpha\nBeta", "One, Two", 2, 4},
    };
}

void PrintTo(const TTagCase &c, std::ostream *os) { *os << c.Name; }

class UnpackerTags : public ::testing::TestWithParam<TTagCase> {};

TEST_P(UnpackerTags, AreTheFilesTagsInUtf8)
{
    const TTagCase &c = GetParam();
    TTempFolder temp;
    const std::string file = temp.Str() + "/tagged.mp3";
    if (c.Front.empty() && c.Back.empty()) {
        ASSERT_TRUE(tagged::MakeMp3(file, 1, "-b 128 " + c.LameTags));
    } else {
        const std::string audio = temp.Str() + "/audio.mp3";
        ASSERT_TRUE(tagged::MakeMp3(audio, 1, "-b 128"));
        ASSERT_TRUE(tagged::Wrap(file, c.Front.empty() ? "" : tagged::Id3v2(c.Front, c.Version), audio, c.Back));
    }
    TChain chain;
    EXPECT_EQ(TpChainTagsOf(&chain.Decoder), nullptr) << "closed: no tags";
    ASSERT_TRUE(chain.Open(file)) << chain.Decoder.GetErrorText(&chain.Decoder);
    const TPluginTags *tags = TpChainTagsOf(&chain.Decoder);
    ASSERT_NE(tags, nullptr);
    EXPECT_STREQ(tags->Title, c.Title);
    EXPECT_STREQ(tags->Artist, c.Artist);
    EXPECT_STREQ(tags->Album, c.Album);
    EXPECT_EQ(tags->Track, c.Track);

    // Fixed while the stream plays: the same texts at the same place.
    const std::string title = tags->Title;
    EXPECT_FALSE(chain.ReadAll().empty());
    chain.Decoder.SetPosition(&chain.Decoder, 1000);
    EXPECT_EQ(TpChainTagsOf(&chain.Decoder), tags);
    EXPECT_EQ(tags->Title, title);
    chain.Decoder.CloseStream(&chain.Decoder);
    EXPECT_EQ(TpChainTagsOf(&chain.Decoder), nullptr) << "closed again: no tags";
}

INSTANTIATE_TEST_SUITE_P(Kinds, UnpackerTags, ::testing::ValuesIn(TagCases()),
                         [](const auto &param) {
                             std::string name;
                             for (const char *p = param.param.Name; *p; ++p)
                                 name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                             return name;
                         });

// The record says which call word 6 holds; a record without the key is
// never called.
TEST(UnpackerTags, TheRecordCarriesTheKey)
{
    TChain chain;
    EXPECT_EQ(chain.Decoder.ChainTagsKey, TP_CHAIN_TAGS_KEY);
    EXPECT_NE(chain.Decoder.ChainTags, nullptr);
    TPluginRecord foreign{};
    foreign.ChainTags = [](TPluginRecord *) -> const TPluginTags * {
        ADD_FAILURE() << "called without the key";
        return nullptr;
    };
    foreign.ChainTagsKey = 1;
    EXPECT_EQ(TpChainTagsOf(&foreign), nullptr);
    EXPECT_EQ(TpChainTagsOf(nullptr), nullptr);
}

} // namespace
