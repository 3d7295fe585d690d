// The peers of the program's start: a bare Qt window of the main window's
// size, shown at once, that lives until it is ended. With --text it shows
// one line of text in a layout, so that, as in the program's window, a font
// is matched before the window is mapped.

#include "ui/Main.h"

#include <QApplication>
#include <QLabel>
#include <QVBoxLayout>
#include <QWidget>

#include <cstring>

int main(int argc, char **argv)
{
    QApplication application(argc, argv);
    QWidget window;
    window.setFixedSize(ClientWidth, ClientHeight);
    if (argc > 1 && std::strcmp(argv[1], "--text") == 0)
        (new QVBoxLayout(&window))->addWidget(new QLabel(QStringLiteral("A bare window"), &window));
    window.show();
    return QApplication::exec();
}
