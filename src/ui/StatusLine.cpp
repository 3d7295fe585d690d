#include "ui/StatusLine.h"

QString FitStatusLine(const QString &info, const QString &times, const QFontMetrics &metrics, int width)
{
    const QString tail = QStringLiteral(", Time: ") + times;
    const QString whole = info + tail;
    if (metrics.horizontalAdvance(whole) <= width)
        return whole;
    // Qt cuts to an empty text when not even the ellipsis fits.
    return metrics.elidedText(info, Qt::ElideRight, width - metrics.horizontalAdvance(tail)) + tail;
}
