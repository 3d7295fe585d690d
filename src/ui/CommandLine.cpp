#include "ui/CommandLine.h"

#include <QCommandLineParser>
#include <QCoreApplication>

#include <cstdio>
#include <cstdlib>

namespace {

const char *const NewWindowOption = "new-window";

// Latin-1 maps each byte to one character and back: the parser sees the
// options as typed, and the files' bytes survive it.
QStringList Arguments(int argc, char **argv)
{
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments.push_back(QString::fromLatin1(argv[i]));
    return arguments;
}

// Qt's own options, known here so that an error can be told before a
// display is needed: QApplication takes them out of argv later.
void AddQtOptions(QCommandLineParser &parser)
{
    static const char *const withValue[] = {"platform", "platformpluginpath", "platformtheme", "plugin",
                                            "qwindowgeometry", "qwindowicon", "qwindowtitle", "session",
                                            "style", "stylesheet", "display", "geometry", "title", "name",
                                            "visual", "ncols", "cmap", "fn", "font", "bg", "background", "fg",
                                            "foreground", "btn", "button", "im", "inputstyle", "qmljsdebugger"};
    static const char *const flags[] = {"reverse", "widgetcount", "nograb", "dograb", "sync", "testability"};
    for (const char *name : withValue) {
        QCommandLineOption option(QString::fromLatin1(name), QString(), QStringLiteral("value"));
        option.setFlags(QCommandLineOption::HiddenFromHelp);
        parser.addOption(option);
    }
    for (const char *name : flags) {
        QCommandLineOption option(QString::fromLatin1(name));
        option.setFlags(QCommandLineOption::HiddenFromHelp);
        parser.addOption(option);
    }
}

// The parser with the program's options. A single dash also starts a long
// option, as in Qt's own options: "-reverse" is not -r -e -v.
void SetUp(QCommandLineParser &parser)
{
    QCoreApplication::setApplicationName(QStringLiteral("quintune"));
    QCoreApplication::setApplicationVersion(QStringLiteral(QUINTUNE_VERSION));
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    parser.setApplicationDescription(QStringLiteral(
        "Plays up to five MPEG audio files at once. A second start hands its files to the\n"
        "window already running in the session and ends."));
    parser.addHelpOption();
    parser.addVersionOption();
    parser.addOption(QCommandLineOption(QString::fromLatin1(NewWindowOption),
                                        QStringLiteral("Start another window beside the running one.")));
    parser.addPositionalArgument(QStringLiteral("files"), QStringLiteral("Files to open into the slots and play."),
                                 QStringLiteral("[file...]"));
    AddQtOptions(parser);
}

} // namespace

TCommandLine ReadCommandLine(int argc, char **argv)
{
    QCommandLineParser parser;
    SetUp(parser);
    const bool parsed = parser.parse(Arguments(argc, argv));
    TCommandLine line;
    using TAsk = TCommandLine::TAsk;
    line.Ask = !parsed                                   ? TAsk::Error
        : parser.isSet(QStringLiteral("help-all"))      ? TAsk::HelpAll
        : parser.isSet(QStringLiteral("help"))          ? TAsk::Help
        : parser.isSet(QStringLiteral("version"))       ? TAsk::Version
                                                         : TAsk::Run;
    line.NewWindow = parser.isSet(QString::fromLatin1(NewWindowOption));
    for (const QString &file : parser.positionalArguments())
        line.Files.push_back(file.toLatin1());
    return line;
}

void AnswerCommandLine(int argc, char **argv)
{
    QCommandLineParser parser;
    SetUp(parser);
    // A usage error is status 2, as other command-line tools have it; help
    // and the version the parser prints and ends with itself.
    if (!parser.parse(Arguments(argc, argv))) {
        std::fprintf(stderr, "quintune: %s\n", qPrintable(parser.errorText()));
        std::exit(2);
    }
    parser.process(Arguments(argc, argv));
    std::exit(EXIT_SUCCESS);
}
