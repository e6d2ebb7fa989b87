#pragma once
// The cell texts and per-row item data behind a CListCtrlEx.

#include <QAbstractTableModel>
#include <QString>
#include <QStringList>
#include <QVector>

namespace mavo {

// One row of the list: its cells, its item data and the tips of cells that have their own.
struct ListRow {
    QStringList cells;
    QStringList tips;  // empty until a cell of the row has a tip of its own
    qintptr data = 0;
};

class ListCtrlModel : public QAbstractTableModel {
    Q_OBJECT
public:
    using QAbstractTableModel::QAbstractTableModel;

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

    void InsertColumn(int column, const QString& heading);
    int InsertRow(int row, const QString& text);
    // Rows added at the end as one change, however many: the views take them in at once.
    void AppendRows(QVector<ListRow> rows);
    void SetText(int row, int column, const QString& text);
    QString Text(int row, int column) const;
    // A cell's own tip, shown in place of its text; empty: the text is the tip.
    void SetTip(int row, int column, const QString& tip);
    QString Tip(int row, int column) const;
    void SetItemData(int row, qintptr value);
    qintptr ItemData(int row) const;
    void Clear();

private:
    using Row = ListRow;
    QStringList m_headings;
    QVector<Row> m_rows;
};

}  // namespace mavo
