/*
 * Shows the program's message boxes and file choosers through Qt, and turns errors into such
 * boxes. An exception that RunGuarded catches is worded by ShowApplicationException, passes
 * through PresentBox and ends in ShowBox of the TUiServices the caller gave, so another
 * implementation can stand in for the screen. Boxes and choosers run a nested event loop and block
 * their caller until the user is done.
 */
#include "ui/Application.h"

#include "ui/Texts.h"

#include <QApplication>
#include <QFileDialog>
#include <QMessageBox>
#include <QSettings>

#include <unistd.h>

const char *const ApplicationTitle = "Quintune by Harrow (Example2)";

namespace {

class TQtServices : public TUiServices {
    // A cancelled dialog gives an empty list, which ChooseFile turns into nullopt.
    static QStringList Choose(QWidget *owner, const TOpenDialogSettings &settings, QFileDialog::FileMode mode)
    {
        QFileDialog dialog(owner);
        dialog.setAcceptMode(QFileDialog::AcceptOpen);
        dialog.setFileMode(mode);
        dialog.setNameFilter(settings.Filter);
        dialog.setDefaultSuffix(settings.DefaultSuffix);
        if (!settings.Folder.isEmpty())
            dialog.setDirectory(settings.Folder);
        if (dialog.exec() == QDialog::Accepted)
            return dialog.selectedFiles();
        return {};
    }

public:
    void ShowBox(const TSlotUi::TBox &box) override
    {
        // Text and caption are bytes in the locale's encoding. An icon other than Error is shown
        // as information.
        QMessageBox message(box.Icon == TMessageIcon::Error ? QMessageBox::Critical : QMessageBox::Information,
                            QString::fromLocal8Bit(box.Caption), QString::fromLocal8Bit(box.Text),
                            QMessageBox::Ok, QApplication::activeWindow());
        // Otherwise Qt would guess the format, and a file name holding "<b>" could be rendered as
        // markup.
        message.setTextFormat(Qt::PlainText);
        message.exec();
    }

    std::optional<QString> ChooseFile(QWidget *owner, const TOpenDialogSettings &settings) override
    {
        const QStringList chosen = Choose(owner, settings, QFileDialog::ExistingFile);
        return chosen.isEmpty() ? std::nullopt : std::optional<QString>(chosen.first());
    }

    QStringList ChooseFiles(QWidget *owner, const TOpenDialogSettings &settings) override
    {
        return Choose(owner, settings, QFileDialog::ExistingFiles);
    }

    void Terminate() override
    {
        // Queued, so the loop quits only after control has returned to it, not in the middle of
        // the calling handler.
        QMetaObject::invokeMethod(QCoreApplication::instance(), &QCoreApplication::quit, Qt::QueuedConnection);
    }
};

} // namespace

QStringList TUiServices::ChooseFiles(QWidget *owner, const TOpenDialogSettings &settings)
{
    const std::optional<QString> chosen = ChooseFile(owner, settings);
    return chosen ? QStringList{*chosen} : QStringList{};
}

void TUiServices::EndProcess()
{
    // Buffered stdio output is not flushed either.
    _exit(0);
}

TUiServices &QtServices()
{
    static TQtServices services;
    return services;
}

void KeepNoSettings()
{
    // A folder below a device file can be neither read nor made, by root
    // either: whatever Qt would restore is not found, whatever it would keep
    // is not written.
    for (const QSettings::Format format : {QSettings::NativeFormat, QSettings::IniFormat})
        QSettings::setPath(format, QSettings::UserScope, QStringLiteral("/dev/null"));
}

void PresentBox(const TSlotUi::TBox &box, TUiServices &services)
{
    services.ShowBox(box);
}

void PresentBoxes(const std::vector<TSlotUi::TBox> &boxes, TUiServices &services)
{
    if (boxes.empty())
        return;
    if (boxes.size() == 1) {
        PresentBox(boxes.front(), services);
        return;
    }
    // The merged box takes the error icon whatever icons its parts have. Captions A, A, B start as
    // A and switch to the title at B; texts "x" and "y" become "x\ny".
    TSlotUi::TBox all{std::string(), boxes.front().Caption, TMessageIcon::Error};
    for (const TSlotUi::TBox &box : boxes) {
        if (box.Caption != all.Caption)
            all.Caption = ApplicationTitle;
        all.Text += (all.Text.empty() ? "" : "\n") + box.Text;
    }
    PresentBox(all, services);
}

void ShowApplicationException(const std::exception &error, TUiServices &services)
{
    PresentBox({ExceptionMessage(error.what()), ApplicationTitle, TMessageIcon::Error}, services);
}

void RunGuarded(const std::function<void()> &handler, TUiServices &services)
{
    // Only errors derived from std::exception are caught; anything else thrown goes on to the
    // caller.
    try {
        handler();
    } catch (const std::exception &error) {
        ShowApplicationException(error, services);
    }
}
