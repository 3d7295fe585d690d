#include "ui/CommandLine.h"

#include <QCommandLineParser>
#include <QCoreApplication>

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
    // Ends the program itself for help, version and errors alike.
    parser.process(Arguments(argc, argv));
    std::exit(EXIT_SUCCESS);
}
