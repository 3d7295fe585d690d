// The samples a gapless decode cuts from the start and the end of a tagged
// track, and where the delivered samples lie among the decoded ones.

#pragma once

#include "Scanner.h"

#include <algorithm>
#include <climits>
#include <cstdint>

namespace unpacker {

// The samples by which libmpg123's Layer III synthesis lags, which its
// gapless cut adds to the encoder's delay and takes off its padding.
constexpr int64_t DecoderDelay = 529;

// What a gapless handle cuts from the samples it decodes: the encoder
// delay and libmpg123's own decoder delay at the start, and the tag's
// padding less that delay where the tagged track ends. A stream that goes
// on past the tagged track (joined files, chance frames in a damaged tail)
// plays on whole after that cut; one shorter than the tag says stops where
// its frames end.
struct TGapless {
    int64_t Begin = 0;
    int64_t Cut = 0;
    int64_t CutAt = INT64_MAX;  // in samples decoded
    int64_t Tagged = INT64_MAX; // samples of the tagged track

    TGapless() = default;
    TGapless(const TTag &tag, long encoderDelay, long encoderPadding, int samplesPerFrame)
    {
        // libmpg123 cuts nothing where the count is 0.
        if (!tag.Found || tag.Frames <= 0 || encoderDelay < 0 || encoderPadding < 0)
            return;
        Begin = encoderDelay + DecoderDelay;
        Tagged = tag.Frames * samplesPerFrame;
        Cut = std::max<int64_t>(0, encoderPadding - DecoderDelay);
        CutAt = Tagged - Cut;
    }

    // The decoded sample that is delivered as the given one.
    int64_t Decoded(int64_t delivered) const
    {
        const int64_t at = delivered + Begin;
        return at < CutAt ? at : at + Cut;
    }

    // Whether the decoded sample at is cut.
    bool IsCut(int64_t at) const { return at < Begin || (at >= CutAt && at < Tagged); }

    // Samples delivered of samples decoded.
    int64_t Length(int64_t decoded) const
    {
        const int64_t after = Tagged == INT64_MAX ? 0 : std::max<int64_t>(0, decoded - Tagged);
        return std::max<int64_t>(0, std::min(decoded, CutAt) + after - Begin);
    }
};

} // namespace unpacker
