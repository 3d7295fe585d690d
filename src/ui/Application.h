#pragma once

#include "plugin/PluginLibrary.h"
#include "slot/PlaybackSlot.h"
#include "slot/SlotUi.h"

#include <QString>
#include <QStringList>

#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

class QWidget;

// The application's title: the caption of its own error boxes.
extern const char *const ApplicationTitle;

struct TOpenDialogSettings {
    QString Filter;        // Qt's form, see QtFileFilter
    QString DefaultSuffix; // without the dot
    QString Folder;        // where it opens; empty: the working folder
};

// What the window asks of its surroundings: the boxes, the file chooser and
// the request to end, and where the plug-ins and the slots' workers come
// from. The program gives the window QtServices(); GUI tests give it a
// recorder.
class TUiServices {
public:
    virtual ~TUiServices() = default;

    // Window's thread: a modal box with an OK button; returns once closed.
    virtual void ShowBox(const TSlotUi::TBox &box) = 0;

    // Window's thread: the file the user chose, or nothing when cancelled.
    virtual std::optional<QString> ChooseFile(QWidget *owner, const TOpenDialogSettings &settings) = 0;

    // Window's thread: the files the user chose, in the dialog's order;
    // none when cancelled. Where several cannot be chosen, ChooseFile's one.
    virtual QStringList ChooseFiles(QWidget *owner, const TOpenDialogSettings &settings);

    // Queues the end of the event loop.
    virtual void Terminate() = 0;

    // Where the plug-in libraries are looked for first.
    virtual std::vector<std::string> PluginFolders() { return PluginSearchFolders(); }

    // Starts a slot's worker, as CreateSlot's starter.
    virtual std::thread StartThread(std::function<void()> routine) { return ::StartThread(std::move(routine)); }

    // Ends the program at once with status 0, running no destructor and
    // unloading nothing: a slot given up has its worker inside a plug-in.
    virtual void EndProcess();
};

// The real services: a QMessageBox, a QFileDialog, a queued quit. They
// keep no state.
TUiServices &QtServices();

// Qt's widgets keep state of their own between runs (the file dialog its
// history and last folder); the program keeps none. Call before the first
// dialog.
void KeepNoSettings();

// Window's thread: a modal box with an OK button; returns once it is closed.
void PresentBox(const TSlotUi::TBox &box, TUiServices &services = QtServices());

// Window's thread: the boxes of one action on several files as one: a
// single box as it is; several as one box that lists their texts, under
// their caption if they share one, else under the application's title.
void PresentBoxes(const std::vector<TSlotUi::TBox> &boxes, TUiServices &services = QtServices());

// The application's exception display: the message by ExceptionMessage,
// the title as caption, the error icon. The program runs on.
void ShowApplicationException(const std::exception &error, TUiServices &services = QtServices());

// Runs a handler; an error that escapes it goes to the exception display.
void RunGuarded(const std::function<void()> &handler, TUiServices &services = QtServices());
