#pragma once

#include "slot/SlotTags.h"
#include "slot/SlotUi.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>

#include <cstdint>
#include <vector>

struct TPlaybackSlot;

// What a slot does, as its entry's glyph and its player show it.
enum class TSlotState { Empty, Stopped, Playing, Paused, Abandoned };

// What a slot offers: the transport buttons' rule.
struct TSlotOffer {
    bool Open = false;
    bool Play = false;
    bool Pause = false;
    bool Stop = false;
    bool operator==(const TSlotOffer &) const = default;
};

// A slot as a player on the bus reads it.
struct TSlotView {
    TSlotState State = TSlotState::Empty;
    bool HasFile = false; // open, or given up while it held one
    bool Busy = false;    // a slot operation waits: nothing can start now
    int32_t VolumeBar = 0;
    int64_t PositionMicros = 0;
    int64_t LengthMicros = 0;
    QString Name;   // the entry's text
    QString Path;   // the last file opened, decoded
    QString Stream; // the decoder's text
    TSlotTags Tags; // the file's own, where the decoder gives them
    int Opens = 0;  // the files that opened into the slot so far
    bool operator==(const TSlotView &) const = default;
};

// The Volume bar's position, 0 at the top to VolumeBarBottom (-50 dB, not
// mute) at the bottom, as a player's volume, 1.0 to 0.0, linear; and a
// volume back to the nearest position.
constexpr int32_t VolumeBarBottom = 5000;
double VolumeOfBar(int32_t position);
int32_t BarOfVolume(double volume);

// The slots' rules, for every way in: the window's buttons and list, the
// players on the bus, the command line and other starts. It keeps which
// slots there are, what each was last told, what each offers and shows, and
// signals each change. Window's thread only; it neither makes nor frees
// slots.
//
// Two kinds of action. The commands are the window's own: a button acts on
// what it offered when it was pressed, without testing the slot again (a
// Play within a tick of a seek plays from 0). The requests come from
// outside and do only what the slot offers at that moment. Neither starts
// anything while a slot operation waits (Busy); volume never waits and is
// always taken.
class TSlotRules : public QObject {
    Q_OBJECT

public:
    explicit TSlotRules(TSlotUi &ui, QObject *parent = nullptr);

    // The slots in their entries' order.
    void Append(TPlaybackSlot *slot);
    void Remove(int index);
    int Count() const { return int(Entries.size()); }
    // Null out of range.
    TPlaybackSlot *Slot(int index) const;
    int IndexOf(const TPlaybackSlot *slot) const;

    TSlotState State(int index) const;
    TSlotOffer Offers(int index) const;
    TSlotView View(int index) const;
    bool Busy() const { return Ui.Busy(); }
    // "<empty>" until a file opened, then the file name part of the last
    // path that opened: a failed open keeps it.
    QString Name(int index) const;
    QString Path(int index) const;

    // The commands.
    bool Open(int index, const QByteArray &path);
    void Play(int index);
    void TogglePause(int index);
    void Stop(int index);
    void Seek(int index, int32_t position);
    void SetVolumeBalance(int index, int32_t volume, int32_t balance);

    // The requests. Play starts a stopped slot and resumes a paused one.
    void RequestPlay(int index);
    void RequestPause(int index);
    void RequestPlayPause(int index);
    void RequestStop(int index);
    // To micros from the start: nothing below 0 or beyond the length.
    void RequestSeekTo(int index, int64_t micros);
    // By micros from where it is: not before the start; nothing beyond the
    // end, where no next track is.
    void RequestSeekBy(int index, int64_t micros);
    // As a move of the Volume bar to that place would.
    void RequestVolume(int index, double volume);

    // Where files go. From first on, the slots not given up; the slots
    // neither playing nor paused; first (or the next one not given up),
    // then the free ones after it, as a drop and the file dialog fill them.
    QList<int> EntriesFrom(int first) const;
    QList<int> FreeEntries() const;
    QList<int> FreeEntriesAfter(int first) const;

    // Opens paths into entries in their order, one each, as far as both go;
    // the boxes of those that failed are handed back, not shown. Returns
    // the entries that opened. Nothing while Busy.
    QList<int> OpenInto(const QList<int> &entries, const QList<QByteArray> &paths,
                        std::vector<TSlotUi::TBox> &failures);

    // Signals the slots whose view (but for the position) changed since it
    // was last signalled: what a worker ends by itself, a box that opens, a
    // stream text that changes, shows up here.
    void Refresh();

signals:
    // Something a slot shows or offers may have changed.
    void Changed(int index);
    // The slot moved to micros by a seek, or to 0 by a play from the start.
    void Seeked(int index, qint64 micros);

private:
    struct TEntry {
        TPlaybackSlot *Slot = nullptr;
        // Whether the output was last told to pause in the current run:
        // the slot's Paused alone stays set across a stop, while the next
        // run plays.
        bool OutputPaused = false;
        QByteArray Path;
        QString Name;
        int Opens = 0;
        // What Changed last told, for Refresh: the view but its position,
        // which moves on by itself.
        TSlotView Last;
    };

    TEntry *At(int index);
    const TEntry *At(int index) const;
    // Both toggles at most, until what is heard is paused as asked.
    void SetOutputPaused(TEntry &entry, bool pause);
    void Report(int index);
    TSlotView Shown(int index) const;
    int64_t Micros(TPlaybackSlot *slot, int64_t units) const;
    // Open, and no slot operation waits.
    bool Seekable(int index) const;
    // Seeks there, whole units, when it lies within the stream.
    void SeekToUnits(int index, long double units);

    TSlotUi &Ui;
    std::vector<TEntry> Entries;
};
