/*
 * Checks, converts and shortens byte strings as UTF-8. LossyUtf8 steps through its input by the
 * lengths SequenceAt reports, while CutUtf8 only looks for continuation bytes and so relies on
 * text that is already valid.
 */
#include "Utf8.h"

#include <cstdint>

namespace tptext {
namespace {

// The length of the valid UTF-8 sequence at p, or 0.
size_t SequenceAt(const unsigned char *p, size_t left)
{
    const unsigned char c = p[0];
    if (c < 0x80)
        return 1;
    size_t n = 0;
    uint32_t value = 0, least = 0;
    if ((c & 0xE0) == 0xC0) {
        n = 2, value = c & 0x1F, least = 0x80;
    } else if ((c & 0xF0) == 0xE0) {
        n = 3, value = c & 0x0F, least = 0x800;
    } else if ((c & 0xF8) == 0xF0) {
        n = 4, value = c & 0x07, least = 0x10000;
    } else {
        return 0;
    }
    // Must come before the loop, which would otherwise read past the buffer.
    if (n > left)
        return 0;
    for (size_t i = 1; i < n; ++i) {
        if ((p[i] & 0xC0) != 0x80)
            return 0;
        value = (value << 6) | (p[i] & 0x3F);
    }
    // C0 AF decodes to 0x2F, below the two-byte least of 0x80, so this overlong form is refused.
    if (value < least || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF))
        return 0;
    return n;
}

} // namespace

std::string LossyUtf8(const char *bytes, size_t size)
{
    std::string out;
    out.reserve(size);
    const auto *p = reinterpret_cast<const unsigned char *>(bytes);
    for (size_t at = 0; at < size;) {
        const size_t n = SequenceAt(p + at, size - at);
        if (n == 0) {
            out += "\xEF\xBF\xBD";
            // Only one byte is skipped, so valid text right after it survives: E2 41 becomes
            // U+FFFD and "A".
            ++at;
        } else {
            out.append(bytes + at, n);
            at += n;
        }
    }
    return out;
}

std::string Latin1ToUtf8(const char *bytes, size_t size)
{
    std::string out;
    out.reserve(2 * size);
    for (size_t i = 0; i < size; ++i) {
        const auto c = static_cast<unsigned char>(bytes[i]);
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else {
            // 0xE9 becomes C3 A9.
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

std::string CutUtf8(const std::string &text, size_t size)
{
    if (text.size() <= size)
        return text;
    // Back to the start of the sequence that crosses the cut.
    size_t end = size;
    // Cutting 61 C3 A9 to 2 bytes finds A9 at the cut, steps back to C3 and keeps only 61.
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
        --end;
    return text.substr(0, end);
}

} // namespace tptext
