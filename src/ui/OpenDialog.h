#pragma once

#include "ui/Application.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

class QWidget;

// The file system's own bytes for a path the dialog chose: QFile::encodeName
// of it, or, where that names nothing because Qt decoded a name that is not
// valid UTF-8 (and cannot encode it back), the one entry of each folder on
// the way whose decoded name is the chosen one.
QByteArray NativePath(const QString &chosen);

// The file-open dialog: filter in the "name|patterns|..." form, default
// extension with its dot. Execute asks the services' file chooser (the
// real dialog, modal), where several files can be chosen, and keeps the
// chosen paths in FileNames, the first in FileName. Each dialog
// opens in the folder of the file last chosen: kept for the run, in memory
// only, since the program writes nothing.
class TOpenDialog {
public:
    TOpenDialog(QWidget *owner, const QString &filter, const QString &defaultExt,
                TUiServices &services = QtServices());

    bool Execute();

    QString FileName;
    QStringList FileNames;
    const QString Filter;
    const QString DefaultExt;

private:
    QWidget *Owner;
    TUiServices &Services;
    QString LastFolder;
};
