#include "Texts.h"

#include <QStringList>

#include <cmath>
#include <cstdio>

namespace {
constexpr double SecondsPerDay = 86400.0;
constexpr int64_t MillisPerDay = 86400000;
} // namespace

int64_t TimeOfDayMillis(int32_t position, uint32_t rate)
{
    if (rate == 0)
        return 0;
    const double days = double(position) / double(rate) / SecondsPerDay;
    // nearbyint in the default rounding mode: a tie goes to the even value.
    const auto millis = static_cast<int64_t>(std::nearbyint(days * double(MillisPerDay)));
    return std::llabs(millis) % MillisPerDay;
}

QString FormatTime(int32_t position, uint32_t rate, const QString &separator)
{
    const int64_t t = TimeOfDayMillis(position, rate);
    const int64_t minutes = t / 60000;
    const int64_t seconds = (t % 60000) / 1000;
    return QString::number(minutes / 60) + separator + QStringLiteral("%1").arg(minutes % 60, 2, 10, QChar('0'))
        + separator + QStringLiteral("%1").arg(seconds, 2, 10, QChar('0'));
}

QString TimeSeparator(const QLocale &locale)
{
    const QString format = locale.timeFormat(QLocale::ShortFormat);
    bool inHours = false;
    for (const QChar c : format) {
        if (c == 'h' || c == 'H') {
            inHours = true;
        } else if (inHours) {
            if (c.isLetter() || c == '\'')
                break;
            return QString(c);
        }
    }
    return QStringLiteral(":");
}

QString FileNamePart(const QString &path)
{
    return path.mid(path.lastIndexOf('/') + 1);
}

std::string ExceptionMessage(const std::string &message)
{
    if (!message.empty() && static_cast<unsigned char>(message.back()) > '.')
        return message + ".";
    return message;
}

std::string AboutText(const char *reader, const char *decoder, const char *output)
{
    // The names are arguments, never part of the format.
    char text[1024];
    std::snprintf(text, sizeof text, "Reader: %s\nDecoder: %s\nPlayer: %s", reader ? reader : "",
                  decoder ? decoder : "", output ? output : "");
    return text;
}

QString QtFileFilter(const QString &filter)
{
    const QStringList parts = filter.split('|');
    QStringList choices;
    for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
        QStringList patterns = parts[i + 1].split(';', Qt::SkipEmptyParts);
        for (QString &pattern : patterns)
            if (pattern == QLatin1String("*.*"))
                pattern = QStringLiteral("*");
        choices << parts[i] + " (" + patterns.join(' ') + ")";
    }
    return choices.join(QStringLiteral(";;"));
}
