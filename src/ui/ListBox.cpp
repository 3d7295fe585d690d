/*
 * Shows a list whose entries carry a slot pointer, a path and a state as item data, and reports
 * the user's selections and file drops through callbacks. Code that adds, removes or selects
 * entries sets Selecting meanwhile, so that the selection handler from the constructor ignores the
 * signals this raises. LastRow is the row that handler restores when the user clears the
 * selection. The delegate fixes the row height and shows the path as a tooltip where the name is
 * cut. A drop is judged at each move and once more when it lands, before OnDropFiles is called.
 */
#include "ui/ListBox.h"

#include "ui/FileUris.h"
#include "ui/Glyphs.h"

#include <QApplication>
#include <QDropEvent>
#include <QHelpEvent>
#include <QPainter>
#include <QStyledItemDelegate>
#include <QToolTip>

namespace {

constexpr int SlotRole = Qt::UserRole;
constexpr int PathRole = Qt::UserRole + 1;
constexpr int StateRole = Qt::UserRole + 2;

// The state glyphs are the buttons' own, drawn small enough for a line.
constexpr int StateGlyphSize = 9;

QIcon StateIcon(TEntryState state)
{
    switch (state) {
    case TEntryState::Playing: return GlyphIcon(TGlyph::Play);
    case TEntryState::Paused: return GlyphIcon(TGlyph::Pause);
    case TEntryState::Stopped: return GlyphIcon(TGlyph::Stop);
    // The grey image becomes the icon's normal one, so it shows although the entry itself stays
    // enabled.
    case TEntryState::Abandoned: return QIcon(DrawGlyph(TGlyph::Stop).Disabled);
    case TEntryState::Empty: break;
    }
    // Blank, so that every name starts at the same place.
    QPixmap blank(StateGlyphSize, StateGlyphSize);
    blank.fill(Qt::transparent);
    return QIcon(blank);
}

const char *StateName(TEntryState state)
{
    switch (state) {
    case TEntryState::Playing: return "playing";
    case TEntryState::Paused: return "paused";
    case TEntryState::Stopped: return "stopped";
    case TEntryState::Abandoned: return "unusable";
    case TEntryState::Empty: break;
    }
    return "";
}

class TEntryDelegate : public QStyledItemDelegate {
public:
    TEntryDelegate(int height, QObject *parent) : QStyledItemDelegate(parent), Height(height) {}

    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        // The style decides the width; the height is the same for every entry, as
        // setUniformItemSizes requires.
        return {QStyledItemDelegate::sizeHint(option, index).width(), Height};
    }

    // As the style cuts the text when it draws it: the text's rectangle
    // less the focus frame's margin on either side.
    bool Elided(const QStyleOptionViewItem &option, const QModelIndex &index) const
    {
        // A copy, because initStyleOption writes the entry's text, font and icon into it, and the
        // text's rectangle depends on these.
        QStyleOptionViewItem item = option;
        initStyleOption(&item, index);
        const QWidget *widget = item.widget;
        const QStyle *style = widget ? widget->style() : QApplication::style();
        const QRect text = style->subElementRect(QStyle::SE_ItemViewItemText, &item, widget);
        const int margin = style->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, widget) + 1;
        // With a frame margin of 2, margin is 3, so a rectangle 180 wide holds text up to 174; at
        // 175 it counts as cut.
        return item.fontMetrics.horizontalAdvance(item.text) > text.width() - 2 * margin;
    }

    bool helpEvent(QHelpEvent *event, QAbstractItemView *view, const QStyleOptionViewItem &option,
                   const QModelIndex &index) override
    {
        if (event->type() != QEvent::ToolTip)
            return QStyledItemDelegate::helpEvent(event, view, option, index);
        const QString path = index.data(PathRole).toString();
        if (path.isEmpty() || !Elided(option, index)) {
            // A tooltip left from another entry would otherwise stay up beside this one.
            QToolTip::hideText();
            return true;
        }
        // The rectangle ties the tooltip to this entry: it goes once the mouse leaves it.
        QToolTip::showText(event->globalPos(), path, view, option.rect);
        return true;
    }

private:
    int Height;
};

} // namespace

TListBox::TListBox(QWidget *parent, int itemHeight) : QListWidget(parent)
{
    setSelectionMode(QAbstractItemView::SingleSelection);
    setUniformItemSizes(true);
    // Elided casts itemDelegate() to TEntryDelegate without a check, so no other kind of delegate
    // may be set on this list.
    setItemDelegate(new TEntryDelegate(itemHeight, this));
    // The state's number is the index into StateIcons; a new state needs a place in that array and
    // in this list.
    for (const TEntryState state : {TEntryState::Empty, TEntryState::Stopped, TEntryState::Playing, TEntryState::Paused,
                                    TEntryState::Abandoned})
        StateIcons[int(state)] = StateIcon(state);
    setIconSize(QSize(StateGlyphSize, StateGlyphSize));
    setTextElideMode(Qt::ElideMiddle);
    setAcceptDrops(true);
    viewport()->setAcceptDrops(true);
    setDropIndicatorShown(false);
    connect(this, &QListWidget::itemSelectionChanged, this, [this] {
        if (Selecting)
            return;
        // The user moves the selection but never clears it (a Ctrl+click on
        // the selected entry or a click below the last one would): with no
        // entry selected every handler does nothing.
        if (selectedItems().isEmpty() && LastRow >= 0 && LastRow < count()) {
            // With row 2 selected, a Ctrl+click on it empties the selection; row 2 is selected
            // again and OnClick stays silent. The flag keeps the reselection from entering this
            // handler again.
            const bool before = Selecting;
            Selecting = true;
            setCurrentRow(LastRow, QItemSelectionModel::ClearAndSelect);
            Selecting = before;
            return;
        }
        // Noted before the callback, so that a handler that clears or moves the selection finds
        // LastRow up to date.
        LastRow = ItemIndex();
        if (OnClick)
            OnClick();
    });
}

void TListBox::AddItem(const QString &text, TPlaybackSlot *slot)
{
    auto *item = new QListWidgetItem(text);
    // Stored as void *, since the slot's type is only declared here; Slot() casts it back. The
    // list never deletes the slot.
    item->setData(SlotRole, QVariant::fromValue(static_cast<void *>(slot)));
    item->setData(StateRole, int(TEntryState::Empty));
    item->setIcon(StateIcons[int(TEntryState::Empty)]);
    // The earlier value is put back rather than false, so that a call made while the flag is
    // already set does not clear it too soon.
    const bool before = Selecting;
    Selecting = true;
    addItem(item);
    Selecting = before;
}

void TListBox::Delete(int index)
{
    const bool before = Selecting;
    Selecting = true;
    // takeItem hands the entry over to the caller, hence the delete; for an index out of range it
    // returns null and nothing happens. Removing the selected entry can move the selection, which
    // the flag keeps from OnClick.
    delete takeItem(index);
    Selecting = before;
}

void TListBox::Clear()
{
    const bool before = Selecting;
    Selecting = true;
    clear();
    Selecting = before;
}

int TListBox::ItemIndex() const
{
    // Asks the selection, not currentRow(), which can name a row that is not selected. In single
    // selection mode there is at most one row.
    const QModelIndexList rows = selectionModel()->selectedRows();
    return rows.isEmpty() ? -1 : rows.first().row();
}

void TListBox::SetItemIndex(int index)
{
    const bool before = Selecting;
    Selecting = true;
    // Any index outside the list deselects: with 3 entries, both -1 and 3 do. The current row is
    // reset as well, because clearSelection leaves it in place.
    if (index < 0 || index >= count()) {
        clearSelection();
        setCurrentRow(-1);
    } else {
        setCurrentRow(index, QItemSelectionModel::ClearAndSelect);
    }
    // The handler returned early under the flag, so the row is noted here; after a deselection it
    // is -1 and there is nothing to restore.
    LastRow = ItemIndex();
    Selecting = before;
}

TPlaybackSlot *TListBox::Slot(int index) const
{
    // item() returns null for a row out of range, so callers get a null slot and need not check
    // the index first.
    const QListWidgetItem *entry = item(index);
    return entry ? static_cast<TPlaybackSlot *>(entry->data(SlotRole).value<void *>()) : nullptr;
}

QString TListBox::Text(int index) const
{
    const QListWidgetItem *entry = item(index);
    return entry ? entry->text() : QString();
}

void TListBox::SetText(int index, const QString &text)
{
    if (QListWidgetItem *entry = item(index))
        entry->setText(text);
}

void TListBox::SetPath(int index, const QString &path)
{
    if (QListWidgetItem *entry = item(index))
        entry->setData(PathRole, path);
}

bool TListBox::Elided(int index) const
{
    const QListWidgetItem *entry = item(index);
    if (!entry)
        return false;
    QStyleOptionViewItem option;
    initViewItemOption(&option);
    // initViewItemOption sets what is common to the view, such as font and widget; the rectangle
    // is the entry's own and must be added before measuring.
    option.rect = visualItemRect(entry);
    return static_cast<const TEntryDelegate *>(itemDelegate())->Elided(option, indexFromItem(entry));
}

void TListBox::SetState(int index, TEntryState state)
{
    QListWidgetItem *entry = item(index);
    // The window sets every entry's state at each timer tick; leaving early when nothing changed
    // spares the item updates and repaints.
    if (!entry || State(index) == state)
        return;
    entry->setData(StateRole, int(state));
    entry->setIcon(StateIcons[int(state)]);
    // Greyed, yet selectable: the selection is what the buttons act on.
    if (state == TEntryState::Abandoned)
        entry->setForeground(palette().brush(QPalette::Disabled, QPalette::Text));
    else
        entry->setData(Qt::ForegroundRole, QVariant());
    // What the glyph shows, for a screen reader.
    entry->setData(Qt::AccessibleDescriptionRole, QString::fromLatin1(StateName(state)));
}

TEntryState TListBox::State(int index) const
{
    const QListWidgetItem *entry = item(index);
    return entry ? TEntryState(entry->data(StateRole).toInt()) : TEntryState::Empty;
}

int TListBox::DropIndex(const QDropEvent *event) const
{
    const QModelIndex at = indexAt(event->position().toPoint());
    return at.isValid() ? at.row() : -1;
}

bool TListBox::TakesDrop(const QDropEvent *event) const
{
    if (DroppedFiles(event->mimeData()).isEmpty())
        return false;
    const int index = DropIndex(event);
    // Beside the entries (-1) the drop is taken, and the OnDropFiles handler chooses where the
    // files go.
    return index < 0 || State(index) != TEntryState::Abandoned;
}

void TListBox::dragEnterEvent(QDragEnterEvent *event)
{
    // Looks at the files alone: a drag refused on entering gets no move events, so one that comes
    // in over an abandoned entry could not go on to another.
    if (event->mimeData() && !DroppedFiles(event->mimeData()).isEmpty())
        event->acceptProposedAction();
    else
        event->ignore();
}

void TListBox::dragMoveEvent(QDragMoveEvent *event)
{
    if (TakesDrop(event))
        event->acceptProposedAction();
    else
        event->ignore();
}

void TListBox::dropEvent(QDropEvent *event)
{
    // The state may have changed since the last move, so the entry is judged again.
    if (!TakesDrop(event)) {
        event->ignore();
        return;
    }
    event->acceptProposedAction();
    if (OnDropFiles)
        OnDropFiles(DropIndex(event), DroppedFiles(event->mimeData()));
}
