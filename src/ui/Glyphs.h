#pragma once

#include <QIcon>
#include <QPixmap>

// The buttons' glyphs, drawn here: a 16 by 16 symbol in colour for the
// enabled button and a grey embossed copy for the disabled one.
enum class TGlyph { Eject, Play, Pause, Stop, Help };

struct TGlyphPair {
    QPixmap Enabled;
    QPixmap Disabled;
};

constexpr int GlyphSize = 16;

TGlyphPair DrawGlyph(TGlyph glyph);

// Both images as one icon: Normal and Active use the colour one.
QIcon GlyphIcon(TGlyph glyph);
