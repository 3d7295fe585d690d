#include "ui/ListBox.h"

#include <QStyledItemDelegate>

namespace {

constexpr int SlotRole = Qt::UserRole;

class TFixedHeight : public QStyledItemDelegate {
public:
    TFixedHeight(int height, QObject *parent) : QStyledItemDelegate(parent), Height(height) {}
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        return {QStyledItemDelegate::sizeHint(option, index).width(), Height};
    }

private:
    int Height;
};

} // namespace

TListBox::TListBox(QWidget *parent, int itemHeight) : QListWidget(parent)
{
    setSelectionMode(QAbstractItemView::SingleSelection);
    setUniformItemSizes(true);
    setItemDelegate(new TFixedHeight(itemHeight, this));
    connect(this, &QListWidget::itemSelectionChanged, this, [this] {
        if (Selecting)
            return;
        // The user moves the selection but never clears it (a Ctrl+click on
        // the selected entry or a click below the last one would): with no
        // entry selected every handler does nothing.
        if (selectedItems().isEmpty() && LastRow >= 0 && LastRow < count()) {
            const bool before = Selecting;
            Selecting = true;
            setCurrentRow(LastRow, QItemSelectionModel::ClearAndSelect);
            Selecting = before;
            return;
        }
        LastRow = ItemIndex();
        if (OnClick)
            OnClick();
    });
}

void TListBox::AddItem(const QString &text, TPlaybackSlot *slot)
{
    auto *item = new QListWidgetItem(text);
    item->setData(SlotRole, QVariant::fromValue(static_cast<void *>(slot)));
    const bool before = Selecting;
    Selecting = true;
    addItem(item);
    Selecting = before;
}

void TListBox::Delete(int index)
{
    const bool before = Selecting;
    Selecting = true;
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
    const QModelIndexList rows = selectionModel()->selectedRows();
    return rows.isEmpty() ? -1 : rows.first().row();
}

void TListBox::SetItemIndex(int index)
{
    const bool before = Selecting;
    Selecting = true;
    if (index < 0 || index >= count()) {
        clearSelection();
        setCurrentRow(-1);
    } else {
        setCurrentRow(index, QItemSelectionModel::ClearAndSelect);
    }
    LastRow = ItemIndex();
    Selecting = before;
}

TPlaybackSlot *TListBox::Slot(int index) const
{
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
