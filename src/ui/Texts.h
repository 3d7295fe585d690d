#pragma once

#include <QString>

#include <cstdint>
#include <string>

// The milliseconds that a position shows: position / rate seconds rounded
// exactly to the nearest millisecond (a tie to the even one), the sign
// dropped. Whole days are kept: a stream can be longer than a day. 0 when
// rate is 0.
int64_t TimeMillis(int32_t position, uint32_t rate);

// "h:mm:ss" of TimeMillis, with the given separator; the hours count on past
// 24 (25:00:00).
QString FormatTime(int32_t position, uint32_t rate, const QString &separator);

// The separator that follows the hours in the C library's time format
// (nl_langinfo's T_FMT) of the named locale's LC_TIME; null names the
// program's current LC_TIME. ":" when the locale is unknown or its format
// has no hours followed by a separator.
QString TimeSeparator(const char *localeName = nullptr);

// The same, read from a strftime time format; %r is given by ampm, the
// locale's T_FMT_AMPM. Exposed for tests.
QString TimeSeparatorOfFormat(const char *format, const char *ampm);

// What follows the last "/" of path; the whole path when it holds none.
QString FileNamePart(const QString &path);

// An error's message as the application shows it: a "." appended when the
// message is not empty and its last character sorts above ".".
std::string ExceptionMessage(const std::string &message);

// The About box's three lines from the plug-ins' names (null: empty), cut
// at 1023 characters.
std::string AboutText(const char *reader, const char *decoder, const char *output);

// The open dialog's filter, "name|patterns|name|patterns", in Qt's form
// "name (patterns);;...". "*.*" means every file, as "*" does here.
QString QtFileFilter(const QString &filter);
