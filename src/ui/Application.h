#pragma once

#include "slot/SlotUi.h"

#include <QString>

#include <exception>
#include <functional>
#include <optional>

// The application's title: the caption of its own error boxes.
extern const char *const ApplicationTitle;

struct TOpenDialogSettings {
    QString Filter;        // Qt's form, see QtFileFilter
    QString DefaultSuffix; // without the dot
};

// What GUI tests replace. Empty members mean the real thing: a QMessageBox,
// a QFileDialog, a queued quit of the event loop.
struct TUiSeams {
    std::function<void(const TSlotUi::TBox &box)> ShowBox;
    std::function<std::optional<QString>(const TOpenDialogSettings &settings)> ChooseFile;
    std::function<void()> Terminate;
};
TUiSeams &UiSeams();

// Qt's widgets keep state of their own between runs (the file dialog its
// history and last folder); the program keeps none. Call before the first
// dialog.
void KeepNoSettings();

// Window's thread: a modal box with an OK button; returns once it is closed.
void PresentBox(const TSlotUi::TBox &box);

// The application's exception display: the message by ExceptionMessage,
// the title as caption, the error icon. The program runs on.
void ShowApplicationException(const std::exception &error);

// Runs a handler; an error that escapes it goes to the exception display.
void RunGuarded(const std::function<void()> &handler);
