#pragma once

#include <QLocale>
#include <QString>

#include <cstdint>
#include <string>

// The milliseconds of the day that a position shows: position / rate
// seconds as a fraction of a day, rounded to the nearest millisecond (a tie
// to the even one), the sign and whole days dropped. 0 when rate is 0.
int64_t TimeOfDayMillis(int32_t position, uint32_t rate);

// "h:mm:ss" of TimeOfDayMillis, with the given separator.
QString FormatTime(int32_t position, uint32_t rate, const QString &separator);

// The separator between hours and minutes in the locale's short time format.
QString TimeSeparator(const QLocale &locale = QLocale());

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
