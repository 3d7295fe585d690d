/*
 * Draws the button symbols as vector paths and turns them into pixmaps and icons. Look picks a
 * glyph's path and colours, DrawGlyph paints that path once in colour and once embossed, and
 * GlyphIcon files the two images under an icon's modes. Coordinates are pixels in a square of
 * GlyphSize. Nothing is cached, so each call paints anew.
 */
#include "ui/Glyphs.h"

#include <QPainter>
#include <QPainterPath>
#include <QPainterPathStroker>

namespace {

struct TLook {
    QPainterPath Shape;
    QColor Fill;
    QColor Edge;
};

QPainterPath Polygon(std::initializer_list<QPointF> points)
{
    QPainterPath path;
    path.addPolygon(QPolygonF(QList<QPointF>(points)));
    // Joins the last point to the first, so that the edge pen draws that side too.
    path.closeSubpath();
    return path;
}

TLook Look(TGlyph glyph)
{
    QPainterPath path;
    switch (glyph) {
    case TGlyph::Eject:
        path = Polygon({{1.5, 9.5}, {8, 3}, {14.5, 9.5}});
        path.addRect(2, 11, 12, 3);
        return {path, QColor(0, 0, 255), QColor(0, 0, 128)};
    case TGlyph::Play:
        return {Polygon({{4, 2}, {4, 14}, {12, 8}}), QColor(0, 192, 0), QColor(0, 96, 0)};
    case TGlyph::Pause:
        path.addRect(4, 3, 3, 10);
        path.addRect(9, 3, 3, 10);
        return {path, QColor(0, 0, 0), QColor(0, 0, 0)};
    case TGlyph::Stop:
        path.addRect(3, 3, 10, 10);
        return {path, QColor(0, 0, 0), QColor(0, 0, 0)};
    case TGlyph::Help: {
        QPainterPath stroke;
        stroke.arcMoveTo(QRectF(5, 2, 6, 6), 180);
        // From the circle's left, clockwise over the top to its lowest point (8, 8); the line then
        // goes down to 10.5.
        stroke.arcTo(QRectF(5, 2, 6, 6), 180, -270);
        stroke.lineTo(8, 10.5);
        QPainterPathStroker stroker;
        stroker.setWidth(2.2);
        stroker.setCapStyle(Qt::FlatCap);
        // DrawGlyph fills shapes, which would fill the open arc's inside; the stroke's outline is
        // filled instead.
        path = stroker.createStroke(stroke);
        path.addRect(7, 12, 2, 2);
        return {path.simplified(), QColor(0, 200, 200), QColor(0, 200, 200)};
    }
    }
    // A value outside the enum gives an empty path, which paints nothing.
    return {};
}

QPixmap Blank()
{
    QPixmap pixmap(GlyphSize, GlyphSize);
    // A new pixmap's content is undefined until filled.
    pixmap.fill(Qt::transparent);
    return pixmap;
}

bool IsDark(const QPalette &palette)
{
    return palette.color(QPalette::WindowText).lightness() > palette.color(QPalette::Window).lightness();
}

} // namespace

TGlyphPair DrawGlyph(TGlyph glyph, const QPalette &palette)
{
    TLook look = Look(glyph);
    if (IsDark(palette)) {
        const QColor text = palette.color(QPalette::WindowText);
        // Just exact black is swapped: Pause and Stop change, Play keeps its greens.
        for (QColor *part : {&look.Fill, &look.Edge})
            if (*part == QColor(0, 0, 0))
                *part = text;
    }
    TGlyphPair pair{Blank(), Blank()};
    {
        QPainter painter(&pair.Enabled);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(look.Edge, 1));
        painter.setBrush(look.Fill);
        painter.drawPath(look.Shape);
    }
    {
        // Embossed: a white copy one pixel down and right, the grey one on top.
        QPainter painter(&pair.Disabled);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor(255, 255, 255));
        painter.drawPath(look.Shape.translated(1, 1));
        painter.setBrush(QColor(128, 128, 128));
        painter.drawPath(look.Shape);
    }
    return pair;
}

QIcon GlyphIcon(TGlyph glyph, const QPalette &palette)
{
    const TGlyphPair pair = DrawGlyph(glyph, palette);
    QIcon icon;
    icon.addPixmap(pair.Enabled, QIcon::Normal);
    icon.addPixmap(pair.Enabled, QIcon::Active);
    icon.addPixmap(pair.Disabled, QIcon::Disabled);
    return icon;
}
