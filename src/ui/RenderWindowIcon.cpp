// Run by the build: draws the desktop's SVG at the window icon's sizes, one
// file of raw pixels each, so that the program's start decodes and draws
// nothing for its icon.
//
//   render_window_icon SVG FOLDER SIZE...
//
// writes FOLDER/<size>x<size>.rgba: size rows of size pixels, each pixel
// four bytes R, G, B, A, premultiplied (QImage's RGBA8888_Premultiplied,
// the same bytes on every machine).

#include <QFile>
#include <QImage>
#include <QPainter>
#include <QString>
#include <QSvgRenderer>

#include <cstdio>
#include <cstdlib>

namespace {

bool Write(QSvgRenderer &svg, const QString &folder, int size)
{
    QImage image(size, size, QImage::Format_RGBA8888_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    svg.render(&painter);
    painter.end();
    QFile file(folder + QStringLiteral("/%1x%1.rgba").arg(size));
    if (!file.open(QIODevice::WriteOnly))
        return false;
    // Four bytes a pixel: the rows follow one another with no padding.
    const auto bytes = qint64(image.sizeInBytes());
    return file.write(reinterpret_cast<const char *>(image.constBits()), bytes) == bytes;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 4) {
        std::fprintf(stderr, "usage: %s SVG FOLDER SIZE...\n", argv[0]);
        return 2;
    }
    QSvgRenderer svg(QString::fromLocal8Bit(argv[1]));
    if (!svg.isValid()) {
        std::fprintf(stderr, "%s: %s is not an SVG it can draw\n", argv[0], argv[1]);
        return 1;
    }
    const QString folder = QString::fromLocal8Bit(argv[2]);
    for (int i = 3; i < argc; ++i) {
        const int size = std::atoi(argv[i]);
        if (size <= 0 || size > 1024) {
            std::fprintf(stderr, "%s: %s is not a size from 1 to 1024\n", argv[0], argv[i]);
            return 2;
        }
        if (!Write(svg, folder, size)) {
            std::fprintf(stderr, "%s: cannot write the %dx%d icon into %s\n", argv[0], size, size, argv[2]);
            return 1;
        }
    }
    return 0;
}
