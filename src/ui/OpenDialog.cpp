#include "OpenDialog.h"

#include "Texts.h"

#include <QFileDialog>

TOpenDialog::TOpenDialog(QWidget *owner, const QString &filter, const QString &defaultExt)
    : Filter(filter), DefaultExt(defaultExt), Owner(owner)
{
}

bool TOpenDialog::Execute()
{
    TOpenDialogSettings settings{QtFileFilter(Filter), DefaultExt.startsWith('.') ? DefaultExt.mid(1) : DefaultExt};
    std::optional<QString> chosen;
    if (UiSeams().ChooseFile) {
        chosen = UiSeams().ChooseFile(settings);
    } else {
        QFileDialog dialog(Owner);
        dialog.setAcceptMode(QFileDialog::AcceptOpen);
        dialog.setFileMode(QFileDialog::ExistingFile);
        dialog.setNameFilter(settings.Filter);
        dialog.setDefaultSuffix(settings.DefaultSuffix);
        if (dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty())
            chosen = dialog.selectedFiles().first();
    }
    if (!chosen)
        return false;
    FileName = *chosen;
    return true;
}
