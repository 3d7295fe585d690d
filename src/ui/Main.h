#pragma once

#include "ui/ListBox.h"
#include "ui/OpenDialog.h"
#include "ui/QtSlotUi.h"
#include "ui/SlotRules.h"
#include "ui/Timer.h"
#include "ui/TrackBar.h"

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
// out and, unless told to wait, runs FormCreate; destroying it runs
// FormDestroy while the controls still exist. Its boxes, file chooser and
// request to end go to services, which outlive it.
class TMainForm : public QWidget {
public:
    // When FormCreate runs: in the constructor, or at Create().
    enum class TCreation { Now, Later };

    explicit TMainForm(TUiServices &services = QtServices(), QWidget *parent = nullptr,
                       TCreation creation = TCreation::Now);
    ~TMainForm() override;

    // FormCreate under the exception display, then the players; once, the
    // first time either the constructor or a caller gets here.
    void Create();

    TQtSlotUi &SlotUi() { return *Ui; }
    // The slots' rules, which every way in goes through.
    TSlotRules &SlotRules() { return *Rules; }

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

    // Opens paths (the file system's bytes) as a drop does: the first into
    // the entry at first (or the next one whose slot was not given up), the
    // others into the entries after it whose slots neither play nor pause;
    // those beyond are named in one box with those that failed. Nothing
    // plays. Then shows the selected entry as ListBoxClick does, and returns
    // the entries that opened. Nothing when the slots were not built, or
    // while a slot operation waits.
    QList<int> OpenFiles(int first, const QList<QByteArray> &paths);

    // Files the desktop hands over to be played (the command line, "Open
    // with"): into the entries from the first on, one each, and each one
    // that opened plays; those beyond the entries and those that failed are
    // one box.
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

    // Each entry's glyph from its slot's state; the players hear of what
    // changed.
    void ShowEntryStates();

    // The slot of the selected entry; null when none is selected.
    TPlaybackSlot *SelectedSlot() const;

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    void CreateControls();
    // The players on the session bus, where there is one.
    void StartPlayers();
    // Opens paths into entries as the rules do and plays each one that
    // opened; those beyond the entries, those that failed, then failures,
    // are one box.
    void PlayInto(const QList<int> &entries, const QList<QByteArray> &paths, std::vector<TSlotUi::TBox> failures);
    // Opens paths into entries without playing; those beyond the entries
    // and those that failed are one box, after the selected entry is shown.
    QList<int> OpenShown(const QList<int> &entries, const QList<QByteArray> &paths);
    // PlayHandedOver's files once no slot operation waits.
    void PlayWaitingHandedOver();
    QList<QByteArray> HandedOver;
    QStringList HandedOverOthers;
    // A drop onto the window beside the list: into the selected entry.
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dropEvent(QDropEvent *event) override;
    // The entry, its glyph, and for the selected one the buttons and bars,
    // once the rules changed the slot at index.
    void ShowChange(int index);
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
    std::unique_ptr<TSlotRules> Rules;
    QString Separator;
    // Set while a handler of the window's own acts through the rules: it
    // sets the buttons as its own rule says, and a change it makes must not
    // set them first from the slot's state.
    bool OwnAction = false;
    // After the slots: the players go first.
    std::unique_ptr<TMprisPlayers> Players;
    bool Created = false;
    bool Centred = false;
};

// The one instance, while it exists.
extern TMainForm *MainForm;
