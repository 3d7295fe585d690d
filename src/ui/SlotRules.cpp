/*
 * Turns what is asked of the slots into calls on the slot functions and tells watchers what came
 * of it. Each entry pairs a borrowed slot pointer with what is tracked beside it: path, name,
 * count of opens and whether the output was last told to pause. The requests test State first and
 * then mostly go through the same commands as the window's buttons; resuming and pausing go
 * through SetOutputPaused instead. A command that was carried out ends in Report, which stores the
 * shown view and emits Changed. Refresh compares against that stored view to find changes that
 * came without a command.
 */
#include "ui/SlotRules.h"

#include "slot/PlaybackSlot.h"
#include "slot/SlotControl.h"
#include "ui/Texts.h"

#include <QFile>

#include <algorithm>
#include <cmath>

namespace {

const char *const EmptyName = "<empty>";

} // namespace

double VolumeOfBar(int32_t position)
{
    return 1.0 - double(std::clamp(position, 0, VolumeBarBottom)) / VolumeBarBottom;
}

// The inverse of VolumeOfBar: 0.75 gives (1 - 0.75) * 5000 = 1250, and 1250 gives 0.75 back.
// Volumes outside 0.0 to 1.0 land on the nearer end.
int32_t BarOfVolume(double volume)
{
    return int32_t(std::lround((1.0 - std::clamp(volume, 0.0, 1.0)) * VolumeBarBottom));
}

TSlotRules::TSlotRules(TSlotUi &ui, QObject *parent) : QObject(parent), Ui(ui) {}

void TSlotRules::Append(TPlaybackSlot *slot)
{
    TEntry entry;
    entry.Slot = slot;
    entry.Name = QString::fromLatin1(EmptyName);
    Entries.push_back(std::move(entry));
    // Shown looks the entry up by index, so this has to follow the push. With Last filled in, the
    // next Refresh stays silent about the new entry unless something changed in between.
    Entries.back().Last = Shown(Count() - 1);
}

// Later entries move down by one, so an index or a TEntry pointer held for one of them no longer
// fits.
void TSlotRules::Remove(int index)
{
    if (At(index))
        Entries.erase(Entries.begin() + index);
}

// The one test of an index: out of range and an entry with a null slot both give null. The pointer
// points into Entries and holds only until the next Append or Remove.
TSlotRules::TEntry *TSlotRules::At(int index)
{
    return index >= 0 && index < Count() && Entries[size_t(index)].Slot ? &Entries[size_t(index)] : nullptr;
}

const TSlotRules::TEntry *TSlotRules::At(int index) const
{
    return const_cast<TSlotRules *>(this)->At(index);
}

TPlaybackSlot *TSlotRules::Slot(int index) const
{
    const TEntry *entry = At(index);
    return entry ? entry->Slot : nullptr;
}

int TSlotRules::IndexOf(const TPlaybackSlot *slot) const
{
    for (int i = 0; i < Count(); ++i)
        if (slot && Entries[size_t(i)].Slot == slot)
            return i;
    return -1;
}

// Abandoned is tested first, as a slot given up may still hold its file. An index without a slot
// reads as Empty, so a caller that needs the slot itself must also test for null.
TSlotState TSlotRules::State(int index) const
{
    const TEntry *entry = At(index);
    if (!entry)
        return TSlotState::Empty;
    const TPlaybackSlot *slot = entry->Slot;
    if (IsAbandoned(slot))
        return TSlotState::Abandoned;
    if (!IsOpen(slot))
        return TSlotState::Empty;
    if (!IsPlaying(slot))
        return TSlotState::Stopped;
    return entry->OutputPaused ? TSlotState::Paused : TSlotState::Playing;
}

TSlotOffer TSlotRules::Offers(int index) const
{
    switch (State(index)) {
    case TSlotState::Empty: return {true, false, false, false};
    case TSlotState::Stopped: return {true, true, false, false};
    case TSlotState::Playing:
    case TSlotState::Paused: return {false, false, true, true};
    case TSlotState::Abandoned: break;
    }
    return {};
}

QString TSlotRules::Name(int index) const
{
    const TEntry *entry = At(index);
    return entry ? entry->Name : QString();
}

QString TSlotRules::Path(int index) const
{
    const TEntry *entry = At(index);
    return entry ? QFile::decodeName(entry->Path) : QString();
}

// Multiplies before dividing to keep the fraction of a second: 66150 units at 44100 a second give
// 1500000. Negative units count as 0, and so does a rate of 0, which would otherwise divide by
// zero.
int64_t TSlotRules::Micros(TPlaybackSlot *slot, int64_t units) const
{
    const uint32_t rate = UnitsPerSecond(slot);
    return rate ? std::max<int64_t>(units, 0) * 1000000 / rate : 0;
}

TSlotView TSlotRules::View(int index) const
{
    TSlotView view;
    const TEntry *entry = At(index);
    if (!entry)
        return view;
    TPlaybackSlot *slot = entry->Slot;
    view.State = State(index);
    view.Busy = Busy();
    view.VolumeBar = slot->StoredVolume;
    view.Name = entry->Name;
    view.Opens = entry->Opens;
    view.HasFile = view.State != TSlotState::Empty;
    // Volume, name and count of opens are already set here, so an empty slot still shows them; the
    // path and the stream's details stay blank.
    if (!view.HasFile)
        return view;
    view.PositionMicros = Micros(slot, StreamPosition(slot));
    view.LengthMicros = Micros(slot, StreamLength(slot));
    view.Path = QFile::decodeName(entry->Path);
    view.Stream = QString::fromLocal8Bit(StreamText(slot));
    view.Tags = StreamTags(slot);
    return view;
}

// Without the zeroed position a playing slot would differ from its stored view at nearly every
// Refresh.
TSlotView TSlotRules::Shown(int index) const
{
    TSlotView view = View(index);
    view.PositionMicros = 0;
    return view;
}

void TSlotRules::Report(int index)
{
    TEntry *entry = At(index);
    if (!entry)
        return;
    // Stored before the signal, so a handler that calls Refresh does not get the same change told
    // again.
    entry->Last = Shown(index);
    emit Changed(index);
}

void TSlotRules::Refresh()
{
    for (int i = 0; i < Count(); ++i)
        if (const TEntry *entry = At(i); entry && !(entry->Last == Shown(i)))
            Report(i);
}

bool TSlotRules::Open(int index, const QByteArray &path)
{
    TEntry *entry = At(index);
    if (!entry || Busy())
        return false;
    // The entry is looked up again after this call, as the earlier pointer would dangle if Entries
    // changed meanwhile.
    const bool opened = OpenFile(entry->Slot, path.toStdString());
    // Stopped either way: the new run starts unpaused, whatever Paused says.
    entry = At(index);
    if (entry) {
        entry->OutputPaused = false;
        if (opened) {
            entry->Path = path;
            entry->Name = FileNamePart(QFile::decodeName(path));
            // Counts a repeated open of the same path too, so the view differs even where path and
            // name do not.
            ++entry->Opens;
        }
    }
    Report(index);
    return opened;
}

void TSlotRules::Play(int index)
{
    TEntry *entry = At(index);
    if (!entry || Busy())
        return;
    StartPlayback(entry->Slot);
    // Cleared before Report, which reads it through State; otherwise the new run would show as
    // Paused.
    entry->OutputPaused = false;
    Report(index);
    // From the start, wherever the slot stood: a jump to a watcher.
    if (IsPlaying(entry->Slot))
        emit Seeked(index, 0);
}

void TSlotRules::TogglePause(int index)
{
    TEntry *entry = At(index);
    if (!entry || Busy())
        return;
    ::TogglePause(entry->Slot);
    // Paused inverts; what the output does is what it was last told.
    entry->OutputPaused = entry->Slot->Paused;
    Report(index);
}

// OutputPaused may stay set here: State answers Stopped before it looks at it, and Play, Open and
// Seek clear it.
void TSlotRules::Stop(int index)
{
    TEntry *entry = At(index);
    if (!entry || Busy())
        return;
    StopPlayback(entry->Slot);
    Report(index);
}

void TSlotRules::Seek(int index, int32_t position)
{
    TEntry *entry = At(index);
    if (!entry || Busy())
        return;
    SeekTo(entry->Slot, position);
    entry = At(index);
    if (!entry)
        return;
    entry->OutputPaused = false;
    // Read before Report, so that Changed goes out first and Seeked follows only for a slot that
    // plays.
    const bool moved = IsPlaying(entry->Slot);
    Report(index);
    if (moved)
        emit Seeked(index, Micros(entry->Slot, position));
}

void TSlotRules::SetVolumeBalance(int index, int32_t volume, int32_t balance)
{
    TEntry *entry = At(index);
    if (!entry)
        return;
    ::SetVolumeBalance(entry->Slot, volume, balance);
    Report(index);
}

// With Paused set and OutputPaused false, a wish to pause toggles Paused to false and then to
// true, where the loop ends. Nothing is toggled when the output already does as asked. The caller
// reports, so watchers never see the step between.
void TSlotRules::SetOutputPaused(TEntry &entry, bool pause)
{
    // Paused may be set while the output plays (a stop came between): then
    // the first toggle resumes what plays anyway, and the second pauses.
    for (int i = 0; i < 2 && entry.OutputPaused != pause; ++i) {
        ::TogglePause(entry.Slot);
        entry.OutputPaused = entry.Slot->Paused;
    }
}

void TSlotRules::RequestPlay(int index)
{
    if (Busy())
        return;
    switch (State(index)) {
    case TSlotState::Stopped: Play(index); break;
    case TSlotState::Paused:
        // State gives Paused only for an entry that At finds, so the pointer is not null here.
        SetOutputPaused(*At(index), false);
        Report(index);
        break;
    default: break;
    }
}

void TSlotRules::RequestPause(int index)
{
    if (Busy() || State(index) != TSlotState::Playing)
        return;
    SetOutputPaused(*At(index), true);
    Report(index);
}

void TSlotRules::RequestPlayPause(int index)
{
    if (State(index) == TSlotState::Playing)
        RequestPause(index);
    else
        RequestPlay(index);
}

void TSlotRules::RequestStop(int index)
{
    const TSlotState state = State(index);
    if (!Busy() && (state == TSlotState::Playing || state == TSlotState::Paused))
        Stop(index);
}

bool TSlotRules::Seekable(int index) const
{
    const TSlotState state = State(index);
    return !Busy() && (state == TSlotState::Stopped || state == TSlotState::Playing || state == TSlotState::Paused);
}

// Callers test Seekable first, so the slot exists. The range is checked before the cast, as
// converting a value that int32_t cannot hold is undefined; a fraction of a unit is dropped.
void TSlotRules::SeekToUnits(int index, long double units)
{
    const int32_t length = StreamLength(Slot(index));
    if (length > 0 && units >= 0 && units <= length)
        Seek(index, int32_t(units));
}

void TSlotRules::RequestSeekTo(int index, int64_t micros)
{
    if (!Seekable(index))
        return;
    // In long double because micros comes from outside, and a large value times the rate would
    // overflow int64_t.
    if (const uint32_t rate = UnitsPerSecond(Slot(index)))
        SeekToUnits(index, static_cast<long double>(micros) * rate / 1000000);
}

void TSlotRules::RequestSeekBy(int index, int64_t micros)
{
    if (!Seekable(index))
        return;
    TPlaybackSlot *slot = Slot(index);
    // At 44100 a second, 15 seconds back from unit 441000 gives -220500, which becomes 0. A target
    // past the end is left as it is, and SeekToUnits then ignores it.
    if (const uint32_t rate = UnitsPerSecond(slot))
        SeekToUnits(index, std::max<long double>(StreamPosition(slot) + static_cast<long double>(micros) * rate / 1000000, 0));
}

void TSlotRules::RequestVolume(int index, double volume)
{
    TPlaybackSlot *slot = Slot(index);
    // A NaN would pass through the clamp in BarOfVolume and have no defined rounding.
    if (!slot || !std::isfinite(volume))
        return;
    SetVolumeBalance(index, BarOfVolume(volume), slot->StoredBalance);
}

QList<int> TSlotRules::EntriesFrom(int first) const
{
    // A slot given up takes no file: the next entry does.
    QList<int> entries;
    for (int index = std::max(first, 0); index < Count(); ++index)
        if (State(index) != TSlotState::Abandoned)
            entries.push_back(index);
    return entries;
}

QList<int> TSlotRules::FreeEntries() const
{
    QList<int> entries;
    for (int index = 0; index < Count(); ++index)
        if (const TSlotState state = State(index); state == TSlotState::Empty || state == TSlotState::Stopped)
            entries.push_back(index);
    return entries;
}

// With slot 0 playing, 1 given up, 2 playing and 3 stopped, a first of 1 gives 2 and 3. A negative
// first gives nothing here, while EntriesFrom counts it as 0.
QList<int> TSlotRules::FreeEntriesAfter(int first) const
{
    // The target takes the first file whatever it does, as a drop onto it
    // means; a slot given up passes it on to the next.
    QList<int> entries;
    const QList<int> usable = EntriesFrom(first);
    if (first < 0 || usable.isEmpty())
        return entries;
    entries.push_back(usable.first());
    for (const int index : FreeEntries())
        if (index > usable.first())
            entries.push_back(index);
    return entries;
}

QList<int> TSlotRules::OpenInto(const QList<int> &entries, const QList<QByteArray> &paths,
                                std::vector<TSlotUi::TBox> &failures)
{
    QList<int> opened;
    if (Count() == 0 || Busy())
        return opened;
    Ui.BeginGathering();
    // A path that fails uses up its entry: the next path goes to the next entry, not into the same
    // one. Paths beyond the last entry are not opened.
    for (qsizetype i = 0; i < paths.size() && i < entries.size(); ++i)
        if (Open(entries[i], paths[i]))
            opened.push_back(entries[i]);
    failures = Ui.EndGathering();
    return opened;
}
