#pragma once

#include "ui/ListBox.h"
#include "ui/OpenDialog.h"
#include "ui/QtSlotUi.h"
#include "ui/Timer.h"
#include "ui/TrackBar.h"

#include <QHash>
#include <QLabel>
#include <QPushButton>
#include <QWidget>

#include <functional>
#include <memory>

struct TPlaybackSlot;
class TApplicationService;
class TMprisPlayers;

// The face the window's text falls back to where "MS Sans Serif" is missing.
extern const char *const WindowFallbackFamily;

constexpr int ClientWidth = 651;
constexpr int ClientHeight = 79;

// The main window: the slot list, the transport buttons, the status line
// and seek bar, and the volume and balance bars. Constructing it lays it
// out and runs FormCreate; destroying it runs FormDestroy while the
// controls still exist. Its boxes, file chooser and request to end go to
// services, which outlive it.
class TMainForm : public QWidget {
public:
    explicit TMainForm(TUiServices &services = QtServices(), QWidget *parent = nullptr);
    ~TMainForm() override;

    TQtSlotUi &SlotUi() { return *Ui; }

    // A request to end from outside the window (a signal, a close while a
    // box blocks it): the boxes open are closed, those to come answered
    // unshown, and the window closes as its own close button would.
    void RequestClose();

    // The components the handlers use, in their declared order.
    std::unique_ptr<TOpenDialog> OpenDialog1;
    TListBox *ListBox = nullptr;
    QWidget *Panel1 = nullptr;
    TTrackBar *TrackBar = nullptr;
    QLabel *InfoPanel = nullptr;
    std::unique_ptr<TTimer> TrackBarAutoUpdate;
    QPushButton *Open = nullptr;
    QPushButton *Play = nullptr;
    QPushButton *Stop = nullptr;
    QPushButton *About = nullptr;
    std::unique_ptr<TTimer> TrackBarWait;
    QPushButton *Pause = nullptr;
    TTrackBar *Volume = nullptr;
    TTrackBar *Balance = nullptr;
    QWidget *VolumePanel = nullptr; // layout only

    // Set while the window changes its own bars.
    bool Updating = false;

    void OpenClick();
    void FormCreate();
    void ListBoxClick();
    void FormDestroy();
    void PlayClick();
    void StopClick();
    void TrackBarAutoUpdateTimer();
    void AboutClick();
    void TrackBarChange();
    void TrackBarWaitTimer();
    void PauseClick();
    void VolumeChange();

    void UpdateButtons(TPlaybackSlot *slot);

    // Opens paths (the file system's bytes) into the entries from first on,
    // one each, as far as the entries go; the errors are one box. Then shows
    // the selected entry as ListBoxClick does, and returns the entries that
    // opened. Nothing when the slots were not built, or while a slot
    // operation waits.
    QList<int> OpenFiles(int first, const QList<QByteArray> &paths);

    // Files the desktop hands over to be played (the command line, "Open
    // with"): opened as OpenFiles does from the first entry on, and each
    // one that opened plays.
    void PlayFiles(const QList<QByteArray> &paths);

    // Files that another start of the program hands over: into the entries
    // whose slots neither play nor pause, from the first on, and each one
    // that opened plays. Those beyond the free entries are named in one box
    // with those that failed, and so are the URIs (others) that name no
    // local file. While a slot operation waits, they wait for it.
    void PlayHandedOver(const QList<QByteArray> &paths, const QStringList &others = {});

    // Brings the window forward with the focus (RaiseWindow).
    void Raise(const QString &activationToken = {});

    // Answers the other starts of the program, which call service.
    void Serve(TApplicationService &service);

    // What a media player on the session bus asks of the slot at index:
    // only what the buttons would offer for it, and nothing while a slot
    // operation waits.
    void RemotePlay(int index);
    void RemotePause(int index, bool pause);
    void RemotePlayPause(int index);
    void RemoteStop(int index);
    void RemoteSeek(int index, int64_t micros, bool relative);
    void RemoteVolume(int index, double volume);
    // Each entry's glyph from its slot's state.
    void ShowEntryStates();

    // The slot of the selected entry; null when none is selected.
    TPlaybackSlot *SelectedSlot() const;

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    void CreateControls();
    // OpenFiles without showing anything, into the given entries in their
    // order: the boxes of the files that failed are handed back.
    QList<int> OpenGathered(const QList<int> &entries, const QList<QByteArray> &paths,
                            std::vector<TSlotUi::TBox> &failures);
    // Opens paths as OpenGathered does and plays each one that opened; the
    // boxes of those that failed, then failures, are one box.
    void PlayInto(const QList<int> &entries, const QList<QByteArray> &paths, std::vector<TSlotUi::TBox> failures);
    // The entries from first on; those whose slots neither play nor pause.
    QList<int> EntriesFrom(int first) const;
    QList<int> FreeEntries() const;
    // PlayHandedOver's files once no slot operation waits.
    void PlayWaitingHandedOver();
    QList<QByteArray> HandedOver;
    QStringList HandedOverOthers;
    // Enables and disables the transport buttons; the focus of one being
    // disabled moves to the control the user will want next.
    void SetButtons(bool open, bool play, bool stop, bool pause);
    // A slot operation must not start while the window's thread is inside
    // one that waits, or shows a worker's box.
    bool Busy() const { return Ui->Busy(); }
    // Runs a handler under the exception display.
    void Guarded(const std::function<void()> &handler) { RunGuarded(handler, Services); }

    TUiServices &Services;
    std::unique_ptr<TQtSlotUi> Ui;
    QString Separator;
    // Whether each slot's output was last told to pause in its current run:
    // Paused alone stays set across a stop, while the next run plays.
    QHash<const TPlaybackSlot *, bool> OutputPaused;
    // After the slots: the players go first.
    std::unique_ptr<TMprisPlayers> Players;
    // The buttons, the glyphs and the players once a remote request changed
    // the slot at index.
    void ShowRemoteChange(int index);
    bool Centred = false;
};

// The one instance, while it exists.
extern TMainForm *MainForm;
