#pragma once

#include <QFontMetrics>
#include <QString>

// The status line: the stream text, ", Time: ", then times ("elapsed /
// total"). When it is wider than width pixels, the stream text is cut with
// an ellipsis, as far as it takes, so that the time stays whole.
QString FitStatusLine(const QString &info, const QString &times, const QFontMetrics &metrics, int width);
