#pragma once

#include <QIcon>
#include <QPalette>
#include <QPixmap>

// The buttons' glyphs, drawn here: a 16 by 16 symbol in colour for the
// enabled button and a grey embossed copy for the disabled one.
enum class TGlyph { Eject, Play, Pause, Stop, Help };

struct TGlyphPair {
    QPixmap Enabled;
    QPixmap Disabled;
};

constexpr int GlyphSize = 16;

// Under a dark palette (text lighter than the window) the black parts are
// drawn in the palette's text colour, which stands out there as black does
// on a light one; under a light palette the glyphs are as they always were.
TGlyphPair DrawGlyph(TGlyph glyph, const QPalette &palette = QPalette());

// Both images as one icon: Normal and Active use the colour one.
QIcon GlyphIcon(TGlyph glyph, const QPalette &palette = QPalette());
