#pragma once
// The report list of both working windows: a tooltip per cell, rows black on white,
// and the keyboard focus taken when a scroll bar is used.

#include "controls/ListCtrlModel.h"
#include "controls/ListHitTest.h"

#include <QTableView>

#include <functional>

class QHelpEvent;
class QMouseEvent;
class QTimer;

namespace mavo {

class CListCtrlEx : public QTableView {
    Q_OBJECT
public:
    static constexpr int kMaxTipLength = 79;

    explicit CListCtrlEx(QWidget* parent = nullptr);

    int InsertColumn(int column, const QString& heading, int width);
    int InsertItem(int row, const QString& text);
    // Whole rows at the end, as one change of the list.
    void AppendItems(QVector<ListRow> rows);
    void SetItemText(int row, int column, const QString& text);
    QString GetItemText(int row, int column) const;
    // A tip of the cell's own instead of its text (an explanation, not cut).
    void SetItemTip(int row, int column, const QString& tip);
    // Asked for a cell's tip when someone looks, before the tip set for it; an empty answer
    // leaves the tip to the cell. For tips that cost something to make.
    void SetTipSource(std::function<QString(int row, int column)> source) { m_tipSource = std::move(source); }
    void SetItemData(int row, qintptr value);
    qintptr GetItemData(int row) const;
    void DeleteAllItems();
    int GetItemCount() const;
    int GetColumnCount() const;
    // The selected row, or -1.
    int GetSelectedRow() const;
    void SetFullRowSelect(bool on);
    void SetGridLines(bool on);

    // The row of the cell under a viewport point (not the empty space beside or below the
    // cells), or -1; the cell's column and rectangle through the pointers that are given.
    int HitTestCell(QPoint point, int* column = nullptr, QRect* cell = nullptr) const;
    // The tool identifier of the cell under a viewport point, or -1.
    qint64 OnToolHitTest(QPoint point, QRect* toolRect = nullptr) const;
    // The tip of a tool: the cell's current text cut to what a tip holds; empty for tool 0.
    QString TipText(std::uint32_t toolId) const;
    // Rich text that shows the given text literally, so network bytes are never markup.
    static QString PlainTip(const QString& text);

signals:
    // A left click, and a double click, with the viewport position where it happened. The
    // second release of a double click is no click of its own.
    void Clicked(QPoint position);
    void DoubleClicked(QPoint position);

protected:
    bool viewportEvent(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    class Geometry;
    void OnRowsInserted();
    void ShowTip(const QHelpEvent& help);
    void NotifyClick(const QMouseEvent& mouse);

    ListCtrlModel* m_model;
    std::function<QString(int row, int column)> m_tipSource;
    bool m_bReleaseEndsDoubleClick = false;
    // While rows pour in, the list is repainted at a steady pace instead of once per row.
    QTimer* m_repaintPacer;
};

}  // namespace mavo
