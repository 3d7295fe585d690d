#pragma once

#include "Application.h"

#include <QString>

class QWidget;

// The file-open dialog: filter in the "name|patterns|..." form, default
// extension with its dot. Execute shows it modally (or asks the test's
// seam) and keeps the chosen path in FileName.
class TOpenDialog {
public:
    TOpenDialog(QWidget *owner, const QString &filter, const QString &defaultExt);

    bool Execute();

    QString FileName;
    const QString Filter;
    const QString DefaultExt;

private:
    QWidget *Owner;
};
