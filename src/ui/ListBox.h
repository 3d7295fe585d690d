#pragma once

#include <QByteArray>
#include <QIcon>
#include <QList>
#include <QListWidget>

#include <functional>

struct TPlaybackSlot;

// What an entry's slot does, shown as a glyph beside its name. An
// abandoned slot's entry is greyed and takes no drop.
enum class TEntryState { Empty, Stopped, Playing, Paused, Abandoned };

// A list box on QListWidget: one entry per slot, text plus the attached
// slot. OnClick fires when the user changes the selection, by mouse or
// keyboard, never when code selects. The selected entry is the one that
// counts; Qt's current item without a selection is not one.
class TListBox : public QListWidget {
public:
    TListBox(QWidget *parent, int itemHeight);

    void AddItem(const QString &text, TPlaybackSlot *slot);
    void Delete(int index);
    void Clear();
    int Count() const { return count(); }

    // -1 when no entry is selected.
    int ItemIndex() const;
    void SetItemIndex(int index);

    TPlaybackSlot *Slot(int index) const;
    QString Text(int index) const;
    // Keeps the entry's slot and its selection.
    void SetText(int index, const QString &text);

    // The whole path behind an entry's name: its tooltip while the name is
    // cut for width.
    void SetPath(int index, const QString &path);
    // Whether the entry's name is drawn cut for width.
    bool Elided(int index) const;

    void SetState(int index, TEntryState state);
    TEntryState State(int index) const;

    std::function<void()> OnClick;
    // Local files dropped onto the entry at index, or beside the entries
    // (-1), as the file system's bytes, in the order they came. An entry
    // whose slot was given up takes none.
    std::function<void(int index, const QList<QByteArray> &paths)> OnDropFiles;

protected:
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dragMoveEvent(QDragMoveEvent *event) override;
    void dropEvent(QDropEvent *event) override;

private:
    // The entry under the drop; -1 beside the entries.
    int DropIndex(const QDropEvent *event) const;
    bool TakesDrop(const QDropEvent *event) const;

    bool Selecting = false;
    int LastRow = -1; // the user's last selection, restored if cleared
    // One icon per state, made once: Qt caches an icon's scaled pixmaps by
    // the icon's identity, so a fresh icon at every change of state would
    // add to that cache each time until it is full.
    QIcon StateIcons[5];
};
