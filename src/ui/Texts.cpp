/*
 * Builds the texts that the window shows, with plain functions that keep no state between calls. A
 * position and its rate become rounded milliseconds in TimeMillis, and FormatTime then cuts those
 * to whole seconds. The separator between the fields is worked out apart from this, from the C
 * library's time format, and falls back to ":" wherever that format gives no clear answer.
 */
#include "ui/Texts.h"

#include <QStringList>

#include <langinfo.h>
#include <locale.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {
constexpr uint64_t MillisPerSecond = 1000;
constexpr int64_t MillisPerMinute = 60000;
constexpr int64_t MillisPerHour = 3600000;

// The literal text of a strftime format from its start up to the next
// conversion.
std::string LiteralPrefix(const char *text)
{
    std::string literal;
    for (; *text && *text != '%'; ++text)
        literal += *text;
    return literal;
}

// One ASCII mark or a blank; anything else (a word such as "h", a
// character of another script) is no separator for "h:mm:ss".
bool IsSeparator(const std::string &text)
{
    // The cast matters: ispunct is undefined for a negative char, which a byte above 127 can be.
    return text.size() == 1 && (std::ispunct(static_cast<unsigned char>(text[0])) || text[0] == ' ');
}
} // namespace

int64_t TimeMillis(int32_t position, uint32_t rate)
{
    if (rate == 0)
        return 0;
    // |INT32_MIN| * 1000 fits 64 bits with room to spare.
    const uint64_t scaled = uint64_t(std::llabs(int64_t(position))) * MillisPerSecond;
    uint64_t millis = scaled / rate;
    const uint64_t twice = (scaled % rate) * 2;
    // Compares twice the remainder with rate to stay in integers. At rate 2000, position 1 is 0.5
    // ms and stays at the even 0, while position 3 is 1.5 ms and goes up to 2.
    if (twice > rate || (twice == rate && millis % 2 == 1))
        ++millis;
    return int64_t(millis);
}

QString FormatTime(int32_t position, uint32_t rate, const QString &separator)
{
    // Milliseconds within the second are cut off, not rounded: 59999 gives 0:00:59. 90061000 gives
    // 25 hours, 1 minute and 1 second, shown as 25:01:01.
    const int64_t t = TimeMillis(position, rate);
    const int64_t minutes = (t % MillisPerHour) / MillisPerMinute;
    const int64_t seconds = (t % MillisPerMinute) / 1000;
    return QString::number(t / MillisPerHour) + separator + QStringLiteral("%1").arg(minutes, 2, 10, QChar('0'))
        + separator + QStringLiteral("%1").arg(seconds, 2, 10, QChar('0'));
}

QString TimeSeparatorOfFormat(const char *format, const char *ampm)
{
    for (const char *c = format; *c; ++c) {
        if (*c != '%')
            continue;
        // Steps onto the conversion itself. "%%" is consumed here as a pair, so its second "%"
        // cannot start another conversion.
        ++c;
        // strchr also finds the terminating zero, so *c must be tested first or the loop would run
        // past the end of the format.
        while (*c && std::strchr("_-0^#", *c))
            ++c;
        while (std::isdigit(static_cast<unsigned char>(*c)))
            ++c;
        if (*c == 'E' || *c == 'O')
            ++c;
        switch (*c) {
        case '\0':
            return QStringLiteral(":");
        case 'T':
        // These stand for "%H:%M:%S" and "%H:%M", so the separator is known without a literal to
        // look at.
        case 'R':
            return QStringLiteral(":");
        case 'r':
            // T_FMT_AMPM never refers to itself; one level is all there is.
            return ampm && *ampm ? TimeSeparatorOfFormat(ampm, nullptr) : QStringLiteral(":");
        case 'H':
        case 'I':
        case 'k':
        case 'l': {
            // The first hour conversion decides: "%H.%M.%S" gives ".", while "%Hh%M" has a word
            // character there and gives ":".
            const std::string literal = LiteralPrefix(c + 1);
            return IsSeparator(literal) ? QString::fromLatin1(literal.c_str()) : QStringLiteral(":");
        }
        default:
            break;
        }
    }
    return QStringLiteral(":");
}

QString TimeSeparator(const char *localeName)
{
    if (!localeName)
        return TimeSeparatorOfFormat(std::string(nl_langinfo(T_FMT)).c_str(), nl_langinfo(T_FMT_AMPM));
    const locale_t locale = newlocale(LC_TIME_MASK, localeName, locale_t(0));
    if (locale == locale_t(0))
        return QStringLiteral(":");
    const QString separator =
        TimeSeparatorOfFormat(std::string(nl_langinfo_l(T_FMT, locale)).c_str(), nl_langinfo_l(T_FMT_AMPM, locale));
    // The format strings belong to the locale, so it is freed only after the separator has been
    // read from them.
    freelocale(locale);
    return separator;
}

QString FileNamePart(const QString &path)
{
    return path.mid(path.lastIndexOf('/') + 1);
}

std::string ExceptionMessage(const std::string &message)
{
    // Compared as unsigned so that the bytes of a non-ASCII letter count as above ".". "failed"
    // becomes "failed.", but "failed!" stays, as "!" sorts below ".".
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
    // Takes name and patterns in pairs; a last name without patterns is dropped.
    // "MPEG|*.mp2;*.mp3|All|*.*" becomes "MPEG (*.mp2 *.mp3);;All (*)".
    for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
        QStringList patterns = parts[i + 1].split(';', Qt::SkipEmptyParts);
        for (QString &pattern : patterns)
            if (pattern == QLatin1String("*.*"))
                pattern = QStringLiteral("*");
        choices << parts[i] + " (" + patterns.join(' ') + ")";
    }
    return choices.join(QStringLiteral(";;"));
}
