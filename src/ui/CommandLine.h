#pragma once

#include <QByteArray>
#include <QList>

// What the command line asks for. The files are the bytes given: a name
// that is not UTF-8 stays as it is.
struct TCommandLine {
    enum class TAsk { Run, Help, HelpAll, Version, Error };
    TAsk Ask = TAsk::Run;
    bool NewWindow = false; // start beside a running window
    QList<QByteArray> Files;
};

// Reads argv without printing anything. Qt's own options are known and
// passed over, so that this also works before QApplication takes them out.
TCommandLine ReadCommandLine(int argc, char **argv);

// Prints what ReadCommandLine found asked for, the help text or the
// version, and ends the program with status 0; or prints the error in one
// line and ends it with status 2. Needs an application object.
[[noreturn]] void AnswerCommandLine(int argc, char **argv);
