#include "Tags.h"

#include "text/Utf8.h"

#include <cstring>
#include <new>

namespace unpacker {
namespace {

using tptext::Latin1ToUtf8;
using tptext::LossyUtf8;

// The text of one libmpg123 string. An ID3v2.4 frame may hold several
// values, which libmpg123 keeps apart by NULs within fill: they are joined
// by separator, empty ones left out.
std::string TextOf(const mpg123_string *s, const char *separator = ", ")
{
    if (s == nullptr || s->p == nullptr)
        return {};
    std::string text;
    for (size_t at = 0; at < s->fill;) {
        const size_t size = strnlen(s->p + at, s->fill - at);
        if (size > 0)
            text += (text.empty() ? "" : separator) + LossyUtf8(s->p + at, size);
        at += size + 1;
    }
    return text;
}

// The last text frame with this id: the one libmpg123 reports for the
// fields it names itself.
std::string TextFrame(const mpg123_id3v2 &v2, const char *id)
{
    std::string found;
    for (size_t i = 0; i < v2.texts; ++i)
        if (std::memcmp(v2.text[i].id, id, 4) == 0)
            found = TextOf(&v2.text[i].text);
    return found;
}

} // namespace

std::string FixedField(const char *field, size_t size)
{
    size_t n = strnlen(field, size);
    while (n > 0 && field[n - 1] == ' ')
        --n;
    return std::string(field, n);
}

int32_t TrackNumber(const std::string &text)
{
    size_t at = 0;
    while (at < text.size() && text[at] == ' ')
        ++at;
    int64_t number = 0;
    size_t digits = 0;
    for (; at < text.size() && text[at] >= '0' && text[at] <= '9' && digits < 10; ++at, ++digits)
        number = number * 10 + (text[at] - '0');
    if (digits == 0 || digits == 10 || number > INT32_MAX)
        return 0;
    return static_cast<int32_t>(number);
}

void TStreamTags::Read(mpg123_handle *handle)
{
    mpg123_id3v1 *v1 = nullptr;
    mpg123_id3v2 *v2 = nullptr;
    if ((mpg123_meta_check(handle) & MPG123_ID3) == 0 || mpg123_id3(handle, &v1, &v2) != MPG123_OK)
        return;
    try {
        if (v2 != nullptr) {
            Title = TextOf(v2->title);
            Artist = TextOf(v2->artist, "\n");
            Album = TextOf(v2->album);
            Track = TrackNumber(TextFrame(*v2, "TRCK"));
        }
        // ID3v1 is Latin-1, its fields 30 bytes; ID3v1.1 keeps the track in
        // the comment's last byte behind a NUL.
        if (v1 != nullptr && std::memcmp(v1->tag, "TAG", 3) == 0) {
            const auto fill = [](std::string &to, const char *field) {
                if (to.empty()) {
                    const std::string raw = FixedField(field, 30);
                    to = Latin1ToUtf8(raw.data(), raw.size());
                }
            };
            fill(Title, v1->title);
            fill(Artist, v1->artist);
            fill(Album, v1->album);
            if (Track == 0 && v1->comment[28] == '\0')
                Track = static_cast<unsigned char>(v1->comment[29]);
        }
    } catch (const std::bad_alloc &) {
        Title.clear();
        Artist.clear();
        Album.clear();
        Track = 0;
    }
    View = {Title.c_str(), Artist.c_str(), Album.c_str(), Track};
}

} // namespace unpacker
