#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// The open file's tags, where the decoder gives them (our family's
// ChainTags): UTF-8 texts, each at most TagTextSize - 1 bytes, several
// artists one a line; empty texts and track 0 where it gives none.
constexpr size_t TagTextSize = 1024;
struct TSlotTags {
    std::string Title, Artist, Album;
    int32_t Track = 0;
    bool operator==(const TSlotTags &) const = default;
};
