/*
 * Stores the headings and rows of a list and tells the attached views about each structural
 * change. Each row holds as many cells as there are headings: inserting a column widens the
 * existing rows, and new rows are made or resized to fit. Text and SetText rely on this, since
 * they check the column against the headings and then index the cells directly. Clearing drops the
 * rows and keeps the columns.
 */
#include "controls/ListCtrlModel.h"

#include <QColor>

#include <algorithm>

namespace mavo {

int ListCtrlModel::rowCount(const QModelIndex& parent) const
{
    // A valid parent is a cell, and cells of a flat table have no children; the column count
    // follows the same rule.
    return parent.isValid() ? 0 : static_cast<int>(m_rows.size());
}

int ListCtrlModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : static_cast<int>(m_headings.size());
}

QVariant ListCtrlModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid())
        return {};
    switch (role) {
    case Qt::DisplayRole:
    case Qt::AccessibleTextRole:
        return Text(index.row(), index.column());
    // Rows are black on white whatever the palette or look says.
    case Qt::ForegroundRole:
        return QColor(Qt::black);
    case Qt::BackgroundRole:
        return QColor(Qt::white);
    case Qt::TextAlignmentRole:
        return QVariant::fromValue(Qt::AlignLeft | Qt::AlignVCenter);
    default:
        return {};
    }
}

QVariant ListCtrlModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || section < 0 || section >= m_headings.size())
        return {};
    if (role == Qt::DisplayRole)
        return m_headings[section];
    if (role == Qt::TextAlignmentRole)
        return QVariant::fromValue(Qt::AlignLeft | Qt::AlignVCenter);
    return {};
}

void ListCtrlModel::InsertColumn(int column, const QString& heading)
{
    // Out-of-range positions are pulled to the nearest end: with 3 columns, 99 becomes 3 and -1
    // becomes 0.
    column = std::clamp(column, 0, static_cast<int>(m_headings.size()));
    beginInsertColumns({}, column, column);
    m_headings.insert(column, heading);
    // The rows must be widened before the insertion is announced as finished, because views may
    // then read the new column at once.
    for (Row& row : m_rows)
        row.cells.insert(column, QString());
    endInsertColumns();
}

int ListCtrlModel::InsertRow(int row, const QString& text)
{
    row = std::clamp(row, 0, static_cast<int>(m_rows.size()));
    beginInsertRows({}, row, row);
    Row inserted;
    for (int i = 0; i < m_headings.size(); ++i)
        inserted.cells.append(QString());
    // The text goes to the first column; with no columns yet there is no cell for it and it is
    // dropped.
    if (!inserted.cells.isEmpty())
        inserted.cells[0] = text;
    m_rows.insert(row, std::move(inserted));
    endInsertRows();
    // The row really used, which differs from the one asked for when that was out of range.
    return row;
}

void ListCtrlModel::AppendRows(QVector<ListRow> rows)
{
    if (rows.isEmpty())
        return;
    const auto first = static_cast<int>(m_rows.size());
    // The last index is inclusive: 3 rows added to 5 give 5 to 7. An empty batch would give a last
    // index below the first, hence the early return.
    beginInsertRows({}, first, first + static_cast<int>(rows.size()) - 1);
    for (ListRow& row : rows) {
        // Short rows are padded with empty cells and long ones cut.
        row.cells.resize(m_headings.size());
        if (!row.tips.isEmpty())
            row.tips.resize(m_headings.size());
        m_rows.append(std::move(row));
    }
    endInsertRows();
}

void ListCtrlModel::SetText(int row, int column, const QString& text)
{
    if (row < 0 || row >= m_rows.size() || column < 0 || column >= m_headings.size())
        return;
    m_rows[row].cells[column] = text;
    const QModelIndex changed = index(row, column);
    emit dataChanged(changed, changed, {Qt::DisplayRole});
}

QString ListCtrlModel::Text(int row, int column) const
{
    if (row < 0 || row >= m_rows.size() || column < 0 || column >= m_headings.size())
        return {};
    return m_rows[row].cells[column];
}

void ListCtrlModel::SetItemData(int row, qintptr value)
{
    if (row >= 0 && row < m_rows.size())
        m_rows[row].data = value;
}

qintptr ListCtrlModel::ItemData(int row) const
{
    return row >= 0 && row < m_rows.size() ? m_rows[row].data : 0;
}

void ListCtrlModel::SetTip(int row, int column, const QString& tip)
{
    if (row < 0 || row >= m_rows.size() || column < 0 || column >= m_headings.size())
        return;
    QStringList& tips = m_rows[row].tips;
    // The tip list is filled up to the column count on first use, so rows without tips of their
    // own store none.
    while (tips.size() < m_headings.size())
        tips.append(QString());
    tips[column] = tip;
}

QString ListCtrlModel::Tip(int row, int column) const
{
    if (row < 0 || row >= m_rows.size())
        return {};
    // A lookup past the end of the tips gives an empty string, which covers rows with no tips and
    // bad columns alike.
    return m_rows[row].tips.value(column);
}

void ListCtrlModel::Clear()
{
    beginResetModel();
    m_rows.clear();
    endResetModel();
}

}  // namespace mavo
