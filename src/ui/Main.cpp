#include "ui/Main.h"

#include "plugin/Plugins.h"
#include "slot/PlaybackSlot.h"
#include "slot/SlotControl.h"
#include "ui/ApplicationBus.h"
#include "ui/CloseRequests.h"
#include "ui/FileUris.h"
#include "ui/Glyphs.h"
#include "ui/Mpris.h"
#include "ui/Raise.h"
#include "ui/SlotRules.h"
#include "ui/StatusLine.h"
#include "ui/Texts.h"

#include <QDBusConnection>
#include <QDir>
#include <QDropEvent>
#include <QFontDatabase>
#include <QFontInfo>
#include <QImage>
#include <QKeyEvent>
#include <QPixmap>
#include <QResource>
#include <QScreen>
#include <QTimer>

TMainForm *MainForm = nullptr;

// Out of any namespace, as Qt's macro needs; a static library's resources
// are linked only when something names them.
static void LinkWindowIcon()
{
    Q_INIT_RESOURCE(WindowIcon);
}

const char *const WindowFallbackFamily = "Liberation Sans Narrow";

namespace {

const char *const WindowCaption = "Quintune by Harrow (Example 2 - using Tonepath plugins)";
const char *const AboutCaption = "Plugins by plugins@quintune.invalid";

// Sets a flag for a scope; cleared also when a handler throws.
class TUpdatingScope {
public:
    explicit TUpdatingScope(bool &flag) : Flag(flag) { Flag = true; }
    ~TUpdatingScope() { Flag = false; }

private:
    bool &Flag;
};

// Sets a flag for a scope and restores what it was: handlers nest inside
// the event loops of boxes.
class TFlagScope {
public:
    explicit TFlagScope(bool &flag) : Flag(flag), Before(flag) { Flag = true; }
    ~TFlagScope() { Flag = Before; }

private:
    bool &Flag;
    const bool Before;
};

// 11 pixels high (8 points at 96 dpi), in pixels like the whole layout, so
// that the text keeps fitting its fixed-size controls on any screen. Where
// the original face is missing, Liberation Sans Narrow (a dependency of the
// package) has its narrow widths: about 5 pixels a character at this size,
// where the usual sans serif faces take 6 to 7 and cut the status line.
// The font database is asked which faces it has: matching a missing one
// would load whatever face stands in for it, only to be thrown away.
QFont WindowFont()
{
    for (const char *family : {"MS Sans Serif", WindowFallbackFamily}) {
        if (!QFontDatabase::hasFamily(QString::fromLatin1(family)))
            continue;
        QFont font(QString::fromLatin1(family));
        font.setPixelSize(11);
        return font;
    }
    QFont fallback = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    fallback.setPixelSize(11);
    return fallback;
}

QPushButton *BitBtn(QWidget *parent, const char *caption, TGlyph glyph, int x, bool enabled)
{
    auto *button = new QPushButton(QString::fromLatin1(caption), parent);
    button->setGeometry(x, 4, 75, 25);
    button->setIcon(GlyphIcon(glyph));
    button->setIconSize(QSize(GlyphSize, GlyphSize));
    // Enter clicks the focused button, as on the dialog frame it imitates.
    button->setAutoDefault(true);
    button->setEnabled(enabled);
    return button;
}

// The desktop's icon at the sizes a title bar and a task switcher use:
// drawn from its SVG by the build, one resource of raw pixels a size (see
// render_window_icon), each wrapped where it lies.
QIcon WindowIcon()
{
    LinkWindowIcon();
    const QString folder = QStringLiteral(":/window-icon");
    QIcon icon;
    for (const QString &name : QDir(folder).entryList(QDir::Files)) {
        const int size = name.section(QLatin1Char('x'), 0, 0).toInt();
        const QResource pixels(folder + QLatin1Char('/') + name);
        if (size <= 0 || pixels.compressionAlgorithm() != QResource::NoCompression
            || pixels.size() != qint64(size) * size * 4)
            continue;
        const QImage image(pixels.data(), size, size, size * 4, QImage::Format_RGBA8888_Premultiplied);
        icon.addPixmap(QPixmap::fromImage(image));
    }
    return icon;
}

// One box that names every item after lead, ", " between them.
TSlotUi::TBox NamingBox(const char *lead, const QList<QByteArray> &items)
{
    TSlotUi::TBox box{lead, ApplicationTitle, TMessageIcon::Error};
    for (qsizetype i = 0; i < items.size(); ++i)
        box.Text += (i ? ", " : "") + items[i].toStdString();
    return box;
}

} // namespace

TMainForm::TMainForm(TUiServices &services, QWidget *parent, TCreation creation)
    : QWidget(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint
                          | Qt::WindowCloseButtonHint),
      Services(services), Ui(std::make_unique<TQtSlotUi>(services)), Rules(std::make_unique<TSlotRules>(*Ui)),
      Separator(TimeSeparator())
{
    MainForm = this;
    connect(Rules.get(), &TSlotRules::Changed, this, [this](int index) { ShowChange(index); });
    CreateControls();
    if (creation == TCreation::Now)
        Create();
}

void TMainForm::Create()
{
    if (Created)
        return;
    Created = true;
    Guarded([this] { FormCreate(); });
    StartPlayers();
}

void TMainForm::StartPlayers()
{
    // Only where a session bus is: the slots' players are an addition.
    if (Rules->Count() == 0 || !QDBusConnection::sessionBus().isConnected())
        return;
    TMprisWindow window;
    window.Raise = [this] { Raise(); };
    // Queued: the call is answered first, and a box that the action brings
    // up (a stop's run that ends in an error) waits for nobody on the bus.
    window.Later = [this](std::function<void()> action) {
        QMetaObject::invokeMethod(this, [this, action] { Guarded(action); }, Qt::QueuedConnection);
    };
    Players = std::make_unique<TMprisPlayers>(*Rules, std::move(window));
}

TMainForm::~TMainForm()
{
    Players.reset();
    Guarded([this] { FormDestroy(); });
    if (MainForm == this)
        MainForm = nullptr;
}

void TMainForm::CreateControls()
{
    setWindowTitle(QString::fromLatin1(WindowCaption));
    setWindowIcon(WindowIcon());
    setFont(WindowFont());
    setFixedSize(ClientWidth, ClientHeight);

    ListBox = new TListBox(this, 13);
    ListBox->setGeometry(0, 0, 207, ClientHeight);
    ListBox->OnClick = [this] { Guarded([this] { ListBoxClick(); }); };
    ListBox->OnDropFiles = [this](int index, const QList<QByteArray> &paths) {
        Guarded([&] { OpenFiles(index < 0 ? ListBox->ItemIndex() : index, paths); });
    };
    // Files dropped anywhere else on the window go to the selected entry.
    setAcceptDrops(true);

    Panel1 = new QWidget(this);
    Panel1->setGeometry(207, 0, 396, ClientHeight);

    Open = BitBtn(Panel1, "&Open", TGlyph::Eject, 0, true);
    Open->setDefault(true);
    Play = BitBtn(Panel1, "&Play", TGlyph::Play, 80, false);
    Pause = BitBtn(Panel1, "Pa&use", TGlyph::Pause, 160, false);
    Stop = BitBtn(Panel1, "&Stop", TGlyph::Stop, 240, false);
    About = BitBtn(Panel1, "&About", TGlyph::Help, 320, true);
    connect(Open, &QPushButton::clicked, this, [this] { Guarded([this] { OpenClick(); }); });
    connect(Play, &QPushButton::clicked, this, [this] { Guarded([this] { PlayClick(); }); });
    connect(Pause, &QPushButton::clicked, this, [this] { Guarded([this] { PauseClick(); }); });
    connect(Stop, &QPushButton::clicked, this, [this] { Guarded([this] { StopClick(); }); });
    connect(About, &QPushButton::clicked, this, [this] { Guarded([this] { AboutClick(); }); });

    InfoPanel = new QLabel(Panel1);
    InfoPanel->setGeometry(0, 33, 396, 21);
    InfoPanel->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    InfoPanel->setLineWidth(1);
    InfoPanel->setAlignment(Qt::AlignCenter);
    InfoPanel->setTextFormat(Qt::PlainText);

    TrackBar = new TTrackBar(Qt::Horizontal, Panel1);
    TrackBar->setGeometry(0, 54, 396, 25);
    TrackBar->SetRange(0, 0);
    TrackBar->setTickPosition(QSlider::NoTicks);
    TrackBar->setTickInterval(1);
    TrackBar->OnChange = [this] { Guarded([this] { TrackBarChange(); }); };
    // A click jumps to the spot and a drag seeks once let go, as users
    // know from players; keys keep the short wait after the last step.
    TrackBar->SetJumpOnClick(true);
    TrackBar->OnRelease = [this] { Guarded([this] { TrackBarWaitTimer(); }); };

    VolumePanel = new QWidget(this);
    VolumePanel->setGeometry(603, 0, 48, ClientHeight);

    Balance = new TTrackBar(Qt::Horizontal, VolumePanel);
    Balance->setGeometry(0, 0, 48, 17);
    Balance->SetRange(-10000, 10000);
    Balance->SetPosition(0);
    Balance->SetLineSize(1000);
    Balance->SetPageSize(5000);
    Balance->setTickInterval(5000);
    Balance->setTickPosition(QSlider::TicksBelow);
    Balance->SetThumbLength(10);
    Balance->setToolTip(QStringLiteral("Balance"));
    Balance->OnChange = [this] { Guarded([this] { VolumeChange(); }); };

    Volume = new TTrackBar(Qt::Vertical, VolumePanel);
    Volume->setGeometry(0, 17, 48, 62);
    Volume->SetRange(0, VolumeBarBottom);
    // 0 at the top, and Up and Page Up move towards it.
    Volume->setInvertedAppearance(true);
    Volume->setInvertedControls(true);
    Volume->SetLineSize(100);
    Volume->SetPageSize(1000);
    Volume->setTickInterval(1000);
    Volume->setTickPosition(QSlider::TicksBothSides);
    Volume->SetBorderWidth(4);
    Volume->setToolTip(QStringLiteral("Volume"));
    Volume->OnChange = [this] { Guarded([this] { VolumeChange(); }); };

    // What a screen reader calls them; the tooltips are only descriptions.
    ListBox->setAccessibleName(QStringLiteral("Slots"));
    TrackBar->setAccessibleName(QStringLiteral("Position"));
    Volume->setAccessibleName(QStringLiteral("Volume"));
    Balance->setAccessibleName(QStringLiteral("Balance"));

    // Panel1's controls, then the list, then the volume area.
    QWidget *order[] = {Open, Play, Stop, About, TrackBar, Pause, ListBox, Volume, Balance};
    for (size_t i = 0; i + 1 < std::size(order); ++i)
        setTabOrder(order[i], order[i + 1]);
    Open->setFocus();

    OpenDialog1 = std::make_unique<TOpenDialog>(this, QStringLiteral("mp2, mp3|*.mp2;*.mp3|*.*|*.*"),
                                                QStringLiteral(".mp3"), Services);
    TrackBarAutoUpdate = std::make_unique<TTimer>(300, true);
    TrackBarAutoUpdate->OnTimer = [this] { Guarded([this] { TrackBarAutoUpdateTimer(); }); };
    TrackBarWait = std::make_unique<TTimer>(200, false);
    TrackBarWait->OnTimer = [this] { Guarded([this] { TrackBarWaitTimer(); }); };
}

void TMainForm::showEvent(QShowEvent *event)
{
    if (!Centred) {
        Centred = true;
        if (const QScreen *display = screen())
            move(display->availableGeometry().center() - QPoint(width() / 2, height() / 2));
    }
    QWidget::showEvent(event);
}

void TMainForm::keyPressEvent(QKeyEvent *event)
{
    // A key no control took: Enter belongs to the default button.
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && Open->isEnabled()) {
        Open->click();
        return;
    }
    QWidget::keyPressEvent(event);
}

TPlaybackSlot *TMainForm::SelectedSlot() const
{
    const int index = ListBox->ItemIndex();
    return index < 0 ? nullptr : ListBox->Slot(index);
}

void TMainForm::FormCreate()
{
    if (!LoadPlugins(*Ui, Services.PluginFolders()))
        return;
    ListBox->Clear();
    for (int i = 0; i < SlotCount; ++i) {
        TPlaybackSlot *slot = CreateSlot(*Ui, [this](std::function<void()> routine) {
            return Services.StartThread(std::move(routine));
        });
        if (slot == nullptr)
            return; // its box is shown and the program asked to end
        Rules->Append(slot);
        ListBox->AddItem(Rules->Name(i), slot);
    }
    ListBox->SetItemIndex(0);
}

void TMainForm::RequestClose()
{
    Ui->AnswerAllBoxes();
    CloseModalBoxes();
    // Once the boxes' own event loops have returned.
    QTimer::singleShot(0, this, [this] { close(); });
}

void TMainForm::FormDestroy()
{
    // Nobody is left to close a box: a worker's report must not hold up
    // the wait for its run to end.
    Ui->AnswerAllBoxes();
    // No tick may look at a slot while the slots go; the window is closing.
    TrackBarAutoUpdate->SetEnabled(false);
    TrackBarWait->SetEnabled(false);
    // Every stop first, so that the slots' fades run at the same time and
    // the program ends after one, not after one per slot. A slot given up
    // is never called again.
    for (int i = ListBox->Count() - 1; i >= 0; --i)
        if (TPlaybackSlot *slot = ListBox->Slot(i); IsOpen(slot) && !IsAbandoned(slot))
            slot->Output.StopStream(&slot->Output);
    bool leftAlone = false;
    for (int i = ListBox->Count() - 1; i >= 0; --i) {
        TPlaybackSlot *slot = ListBox->Slot(i);
        ListBox->Delete(i);
        Rules->Remove(i);
        if (!DestroySlot(slot))
            leftAlone = true;
    }
    // A slot given up may have its worker inside the output's library for
    // good: neither unloading it nor any destructor may run under it.
    if (leftAlone) {
        Services.EndProcess();
        return;
    }
    UnloadPlugins();
}

void TMainForm::UpdateButtons(TPlaybackSlot *slot)
{
    const TSlotOffer offer = Rules->Offers(Rules->IndexOf(slot));
    SetButtons(offer.Open, offer.Play, offer.Stop, offer.Pause);
}

void TMainForm::SetButtons(bool open, bool play, bool stop, bool pause)
{
    const struct {
        QPushButton *button;
        bool enabled;
    } buttons[] = {{Open, open}, {Play, play}, {Stop, stop}, {Pause, pause}};
    for (const auto &b : buttons)
        if (b.enabled)
            b.button->setEnabled(true);
    // Qt would hand the focus of a button being disabled to the next in the
    // tab order, About as often as not; it goes to what the user will want
    // next instead: Pause while playing, else Play, else Open.
    for (const auto &b : buttons) {
        if (b.enabled || !b.button->hasFocus())
            continue;
        for (QPushButton *next : {Pause, Play, Open})
            if ((next == Pause ? pause : next == Play ? play : open) && next != b.button) {
                next->setFocus(Qt::OtherFocusReason);
                break;
            }
    }
    for (const auto &b : buttons)
        if (!b.enabled)
            b.button->setEnabled(false);
}

namespace {

TEntryState EntryState(TSlotState state)
{
    switch (state) {
    case TSlotState::Stopped: return TEntryState::Stopped;
    case TSlotState::Playing: return TEntryState::Playing;
    case TSlotState::Paused: return TEntryState::Paused;
    case TSlotState::Abandoned: return TEntryState::Abandoned;
    case TSlotState::Empty: break;
    }
    return TEntryState::Empty;
}

} // namespace

void TMainForm::ShowEntryStates()
{
    // What changed without an action (a run that ended, a box that opened)
    // reaches the entries and the players here.
    Rules->Refresh();
    for (int i = 0; i < ListBox->Count(); ++i)
        ListBox->SetState(i, EntryState(Rules->State(i)));
}

void TMainForm::ShowChange(int index)
{
    if (index < 0 || index >= ListBox->Count())
        return;
    ListBox->SetText(index, Rules->Name(index));
    ListBox->SetPath(index, Rules->Path(index));
    ListBox->SetState(index, EntryState(Rules->State(index)));
    TPlaybackSlot *slot = ListBox->Slot(index);
    if (OwnAction || index != ListBox->ItemIndex() || !slot)
        return;
    // From outside: the selected entry's buttons and bars follow at once.
    UpdateButtons(slot);
    TUpdatingScope updating(Updating);
    Volume->SetPosition(slot->StoredVolume);
    Balance->SetPosition(slot->StoredBalance);
}

void TMainForm::ListBoxClick()
{
    // Reads and shows only: also fine while a worker's box is open.
    TPlaybackSlot *slot = SelectedSlot();
    if (!slot)
        return;
    {
        TUpdatingScope updating(Updating);
        UpdateButtons(slot);
        if (IsOpen(slot)) {
            TrackBar->SetMax(StreamLength(slot));
            TrackBar->SetPageSize(TrackBar->Max() / 10);
            TrackBar->SetLineSize(TrackBar->Max() / 100);
        } else {
            TrackBar->SetMax(0);
        }
        Volume->SetPosition(slot->StoredVolume);
        Balance->SetPosition(slot->StoredBalance);
    }
    TrackBarAutoUpdateTimer();
}

void TMainForm::OpenClick()
{
    const int index = ListBox->ItemIndex();
    TPlaybackSlot *slot = SelectedSlot();
    if (!slot || Busy())
        return;
    if (!OpenDialog1->Execute())
        return;
    // The file system's own bytes go to the reader; the entry shows them
    // decoded.
    QList<QByteArray> paths;
    for (const QString &chosen : OpenDialog1->FileNames)
        paths.push_back(NativePath(chosen));
    if (paths.size() > 1) {
        OpenShown(Rules->FreeEntriesAfter(index), paths);
        return;
    }
    bool opened = false;
    {
        TFlagScope own(OwnAction);
        opened = Rules->Open(index, paths.value(0));
    }
    if (!opened) {
        if (IsAbandoned(slot))
            UpdateButtons(slot);
        return;
    }
    ListBoxClick();
}

QList<int> TMainForm::OpenFiles(int first, const QList<QByteArray> &paths)
{
    return OpenShown(Rules->FreeEntriesAfter(first), paths);
}

QList<int> TMainForm::OpenShown(const QList<int> &entries, const QList<QByteArray> &paths)
{
    std::vector<TSlotUi::TBox> failures;
    const QList<int> opened = Rules->OpenInto(entries, paths, failures);
    if (Rules->Count() > 0 && !Busy() && paths.size() > entries.size())
        failures.push_back(NamingBox("No free slot for: ", paths.mid(entries.size())));
    ShowEntryStates();
    ListBoxClick();
    PresentBoxes(failures, Services);
    return opened;
}

void TMainForm::PlayFiles(const QList<QByteArray> &paths)
{
    PlayInto(Rules->EntriesFrom(0), paths, {});
}

void TMainForm::PlayInto(const QList<int> &entries, const QList<QByteArray> &paths,
                         std::vector<TSlotUi::TBox> failures)
{
    std::vector<TSlotUi::TBox> failed;
    for (const int index : Rules->OpenInto(entries, paths, failed))
        Rules->Play(index);
    if (Rules->Count() > 0 && paths.size() > entries.size())
        failed.push_back(NamingBox("No free slot for: ", paths.mid(entries.size())));
    failures.insert(failures.begin(), failed.begin(), failed.end());
    ShowEntryStates();
    ListBoxClick();
    // Those that failed are told once the others play.
    PresentBoxes(failures, Services);
}

void TMainForm::PlayHandedOver(const QList<QByteArray> &paths, const QStringList &others)
{
    const bool waiting = !HandedOver.isEmpty() || !HandedOverOthers.isEmpty();
    HandedOver += paths;
    HandedOverOthers += others;
    // The caller on the bus has its answer first, and a box waits for nobody.
    if (!waiting)
        QTimer::singleShot(0, this, [this] { Guarded([this] { PlayWaitingHandedOver(); }); });
}

void TMainForm::PlayWaitingHandedOver()
{
    if (Busy()) {
        QTimer::singleShot(100, this, [this] { Guarded([this] { PlayWaitingHandedOver(); }); });
        return;
    }
    const QList<QByteArray> paths = std::exchange(HandedOver, {});
    const QStringList others = std::exchange(HandedOverOthers, {});
    std::vector<TSlotUi::TBox> unopened;
    if (!others.isEmpty()) {
        QList<QByteArray> uris;
        for (const QString &uri : others)
            uris.push_back(uri.toUtf8());
        unopened.push_back(NamingBox("Not a local file: ", uris));
    }
    PlayInto(Rules->FreeEntries(), paths, std::move(unopened));
}

void TMainForm::Raise(const QString &activationToken)
{
    RaiseWindow(*this, activationToken);
}

void TMainForm::Serve(TApplicationService &service)
{
    service.OnActivate = [this](const QString &token) { Raise(token); };
    service.OnOpen = [this](const QList<QByteArray> &paths, const QStringList &others, const QString &token) {
        Raise(token);
        PlayHandedOver(paths, others);
    };
}

void TMainForm::dragEnterEvent(QDragEnterEvent *event)
{
    if (!DroppedFiles(event->mimeData()).isEmpty())
        event->acceptProposedAction();
    else
        event->ignore();
}

void TMainForm::dropEvent(QDropEvent *event)
{
    const QList<QByteArray> paths = DroppedFiles(event->mimeData());
    const int index = ListBox->ItemIndex();
    if (paths.isEmpty() || index < 0 || Rules->FreeEntriesAfter(index).isEmpty()) {
        event->ignore();
        return;
    }
    event->acceptProposedAction();
    Guarded([&] { OpenFiles(index, paths); });
}

void TMainForm::PlayClick()
{
    const int index = ListBox->ItemIndex();
    if (index < 0 || Busy())
        return;
    {
        TFlagScope own(OwnAction);
        Rules->Play(index);
    }
    SetButtons(false, false, true, true);
}

void TMainForm::PauseClick()
{
    const int index = ListBox->ItemIndex();
    if (index < 0 || Busy())
        return;
    TFlagScope own(OwnAction);
    Rules->TogglePause(index);
}

void TMainForm::StopClick()
{
    const int index = ListBox->ItemIndex();
    TPlaybackSlot *slot = SelectedSlot();
    if (!slot || Busy())
        return;
    {
        TFlagScope own(OwnAction);
        Rules->Stop(index);
    }
    if (IsAbandoned(slot))
        UpdateButtons(slot);
    else
        SetButtons(true, true, false, false);
}

void TMainForm::TrackBarAutoUpdateTimer()
{
    // Status reads are allowed at any time, so the display goes on
    // following the slot while a worker's box is open.
    ShowEntryStates();
    TPlaybackSlot *slot = SelectedSlot();
    if (!slot)
        return;
    TUpdatingScope updating(Updating);
    UpdateButtons(slot);
    if (!IsOpen(slot)) {
        InfoPanel->setText(QString());
        TrackBar->SetPosition(0);
        return;
    }
    const QString info = QString::fromLocal8Bit(StreamText(slot));
    const int32_t total = TrackBar->Max();
    const int32_t position = StreamPosition(slot);
    const uint32_t rate = UnitsPerSecond(slot);
    const QString times = FormatTime(position, rate, Separator) + QStringLiteral(" / ") + FormatTime(total, rate, Separator);
    InfoPanel->setText(FitStatusLine(info, times, InfoPanel->fontMetrics(), InfoPanel->contentsRect().width()));
    TrackBar->SetPosition(position);
}

void TMainForm::TrackBarChange()
{
    if (Updating)
        return;
    TrackBarAutoUpdate->SetEnabled(false);
    TrackBarWait->SetEnabled(false);
    TrackBarWait->SetEnabled(true);
}

void TMainForm::TrackBarWaitTimer()
{
    // Refused while busy or while the thumb is held, the seek stays
    // pending: the timer fires again, and the release seeks.
    if (Busy() || TrackBar->isSliderDown())
        return;
    TrackBarWait->SetEnabled(false);
    TrackBarAutoUpdate->SetEnabled(true);
    const int index = ListBox->ItemIndex();
    TPlaybackSlot *slot = SelectedSlot();
    if (!slot)
        return;
    if (!IsOpen(slot)) {
        TUpdatingScope updating(Updating);
        TrackBar->SetPosition(0);
        return;
    }
    TFlagScope own(OwnAction);
    Rules->Seek(index, TrackBar->Position());
}

void TMainForm::VolumeChange()
{
    if (Updating)
        return;
    // Never waits, so it needs no guard: the bars and the slot's stored pair
    // must not drift apart while a box is open.
    const int index = ListBox->ItemIndex();
    if (index < 0)
        return;
    TFlagScope own(OwnAction);
    Rules->SetVolumeBalance(index, Volume->Position(), Balance->Position());
}

void TMainForm::AboutClick()
{
    const std::string text = AboutText(ReaderLib.Name.c_str(), DecoderLib.Name.c_str(), OutputLib.Name.c_str());
    Ui->ShowMessage(text, AboutCaption, TMessageIcon::Information);
}
