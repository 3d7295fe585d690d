#include "Application.h"
#include "Main.h"

#include <QApplication>

int main(int argc, char **argv)
{
    std::unique_ptr<QApplication> application;
    try {
        application = std::make_unique<QApplication>(argc, argv);
        // The title is ours alone: a display name would be appended to
        // every window title.
        TMainForm form;
        form.show();
        QApplication::exec();
    } catch (const std::exception &error) {
        if (application)
            ShowApplicationException(error);
    }
    return 0;
}
