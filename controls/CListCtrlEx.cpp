/*
 * A table view with the manner of a list control: rows and texts go straight to its ListCtrlModel,
 * while the view adds hit-testing, cell tips and click signals. Mouse and tip events enter through
 * viewportEvent; a tip goes from a point to a cell, to a tool id and back to the cell's text.
 * Inserted rows hold painting back for a short period, so a flood of them leaves the event loop
 * free.
 */
#include "controls/CListCtrlEx.h"

#include "controls/ListCtrlModel.h"

#include <QEvent>
#include <QHeaderView>
#include <QHelpEvent>
#include <QMouseEvent>
#include <QScrollBar>
#include <QTimer>
#include <QToolTip>

#include <utility>

namespace mavo {

// The list's geometry in viewport coordinates, for the plain hit-test.
class CListCtrlEx::Geometry : public ListGeometry {
public:
    explicit Geometry(const CListCtrlEx& list) : m_list(list) {}

    int ColumnCount() const override { return m_list.horizontalHeader()->count(); }
    int ColumnWidth(int column) const override { return m_list.columnWidth(column); }
    int ItemCount() const override { return m_list.GetItemCount(); }
    // rowAt answers -1 when no row lies at the top, as in an empty list; that becomes 0.
    int TopIndex() const override { return std::max(0, m_list.rowAt(0)); }
    int CountPerPage() const override
    {
        // Counts whole rows only: a viewport 205 pixels high with rows of 20 gives 10. The row
        // height is fixed, so one division will do.
        const int rowHeight = m_list.verticalHeader()->defaultSectionSize();
        return rowHeight > 0 ? m_list.viewport()->height() / rowHeight : 0;
    }
    CellRect RowBounds(int row) const override
    {
        // Scrolled 30 pixels to the right, the row starts at -30. The right and bottom edges
        // returned lie just past the row.
        const int left = -m_list.horizontalOffset();
        const int top = m_list.rowViewportPosition(row);
        return {left, top, left + m_list.horizontalHeader()->length(), top + m_list.rowHeight(row)};
    }
    int ClientRight() const override { return m_list.viewport()->width(); }

private:
    const CListCtrlEx& m_list;
};

namespace {
constexpr int kRepaintPeriodMs = 40;
}

CListCtrlEx::CListCtrlEx(QWidget* parent)
    : QTableView(parent), m_model(new ListCtrlModel(this)), m_repaintPacer(new QTimer(this))
{
    setModel(m_model);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setSelectionBehavior(QAbstractItemView::SelectItems);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setShowGrid(false);
    setWordWrap(false);
    setTabKeyNavigation(false);
    setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    verticalHeader()->hide();
    // A fixed row height keeps appends cheap: nothing is re-measured per row.
    verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 4);
    horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    horizontalHeader()->setHighlightSections(false);
    horizontalHeader()->setStretchLastSection(false);

    // Black on white whatever the desktop's theme, both set together so that the text stays
    // readable.
    QPalette rows = palette();
    rows.setColor(QPalette::Base, Qt::white);
    rows.setColor(QPalette::Text, Qt::black);
    setPalette(rows);

    // Clicks on the scroll bars do not reach viewportEvent; eventFilter watches for them to give
    // the list the focus.
    horizontalScrollBar()->installEventFilter(this);
    verticalScrollBar()->installEventFilter(this);

    m_repaintPacer->setSingleShot(true);
    m_repaintPacer->setInterval(kRepaintPeriodMs);
    // Turning updates back on also asks for a repaint, so the rows held back appear without a
    // further call.
    connect(m_repaintPacer, &QTimer::timeout, this, [this] { viewport()->setUpdatesEnabled(true); });
    connect(m_model, &QAbstractItemModel::rowsInserted, this, &CListCtrlEx::OnRowsInserted);
}

void CListCtrlEx::OnRowsInserted()
{
    // Laying out the visible cells' text costs far more than taking a row in; during a flood
    // of rows that would starve the event loop. Paint at most once a period instead.
    if (m_repaintPacer->isActive())
        return;
    // The first insertion stops painting and starts the timer; later ones return early and do not
    // restart it, so a steady stream cannot put the repaint off. A hundred rows within 40 ms cost
    // one paint.
    viewport()->setUpdatesEnabled(false);
    m_repaintPacer->start();
}

int CListCtrlEx::InsertColumn(int column, const QString& heading, int width)
{
    // A position past the end appends: 9 in a list of three columns becomes 3. The caller gets
    // back the index really used.
    column = std::clamp(column, 0, GetColumnCount());
    m_model->InsertColumn(column, heading);
    // Only after the model has the column, since the header must have a section to size.
    setColumnWidth(column, width);
    return column;
}

int CListCtrlEx::InsertItem(int row, const QString& text)
{
    return m_model->InsertRow(row, text);
}

void CListCtrlEx::AppendItems(QVector<ListRow> rows)
{
    m_model->AppendRows(std::move(rows));
}

void CListCtrlEx::SetItemText(int row, int column, const QString& text)
{
    m_model->SetText(row, column, text);
}

QString CListCtrlEx::GetItemText(int row, int column) const
{
    return m_model->Text(row, column);
}

void CListCtrlEx::SetItemData(int row, qintptr value)
{
    m_model->SetItemData(row, value);
}

void CListCtrlEx::SetItemTip(int row, int column, const QString& tip)
{
    m_model->SetTip(row, column, tip);
}

qintptr CListCtrlEx::GetItemData(int row) const
{
    return m_model->ItemData(row);
}

void CListCtrlEx::DeleteAllItems()
{
    m_model->Clear();
}

int CListCtrlEx::GetItemCount() const
{
    return m_model->rowCount();
}

int CListCtrlEx::GetColumnCount() const
{
    return m_model->columnCount();
}

int CListCtrlEx::GetSelectedRow() const
{
    // With full-row selection one selected row yields an index for each of its cells; all share
    // the row, so the first is enough.
    const QModelIndexList selected = selectionModel()->selectedIndexes();
    return selected.isEmpty() ? -1 : selected.first().row();
}

void CListCtrlEx::SetFullRowSelect(bool on)
{
    setSelectionBehavior(on ? QAbstractItemView::SelectRows : QAbstractItemView::SelectItems);
}

void CListCtrlEx::SetGridLines(bool on)
{
    setShowGrid(on);
}

int CListCtrlEx::HitTestCell(QPoint point, int* column, QRect* cell) const
{
    int hitColumn = 0;
    CellRect rect;
    // The qualified name reaches the free function; unqualified, the member of the same name would
    // hide it.
    const int row = mavo::HitTestCell(Geometry(*this), point.x(), point.y(), &hitColumn, &rect);
    if (row >= 0 && column)
        *column = hitColumn;
    // CellRect's right and bottom lie outside the cell, while QRect's corners belong to it: edges
    // 0 and 100 become corners 0 and 99, a width of 100. On a miss neither output is written.
    if (row >= 0 && cell)
        *cell = QRect(QPoint(rect.left, rect.top), QPoint(rect.right - 1, rect.bottom - 1));
    return row;
}

qint64 CListCtrlEx::OnToolHitTest(QPoint point, QRect* toolRect) const
{
    int column = 0;
    QRect cell;
    const int row = HitTestCell(point, &column, &cell);
    if (row < 0)
        return -1;
    if (toolRect)
        *toolRect = cell;
    // Packs row and column into one number, which TipText takes apart again with CellOfToolId.
    return ToolIdOfCell(row, column);
}

QString CListCtrlEx::TipText(std::uint32_t toolId) const
{
    if (toolId == 0)
        return {};
    const CellIndex cell = CellOfToolId(toolId);
    // The owner's tip source comes first, then the tip stored for the cell, then the cell's own
    // text. An empty answer passes the question on, and only the cell's own text is cut to
    // kMaxTipLength.
    if (QString asked = m_tipSource ? m_tipSource(cell.row, cell.column) : QString(); !asked.isEmpty())
        return asked;
    if (QString own = m_model->Tip(cell.row, cell.column); !own.isEmpty())
        return own;
    QString text = GetItemText(cell.row, cell.column);
    if (text.size() > kMaxTipLength) {
        // Never leave half of a surrogate pair at the cut.
        const bool splitsPair = text.at(kMaxTipLength - 1).isHighSurrogate();
        text.truncate(splitsPair ? kMaxTipLength - 1 : kMaxTipLength);
    }
    return text;
}

QString CListCtrlEx::PlainTip(const QString& text)
{
    // The tip is always given as rich text with the content escaped, so markup in a cell shows as
    // written; white-space:pre keeps its spaces and line breaks and stops Qt from wrapping it.
    return QStringLiteral("<p style='white-space:pre'>") + text.toHtmlEscaped() + QStringLiteral("</p>");
}

bool CListCtrlEx::viewportEvent(QEvent* event)
{
    switch (event->type()) {
    case QEvent::ToolTip:
        ShowTip(*static_cast<QHelpEvent*>(event));
        // Handled here even when there is nothing to show, so the base view does not put up a tip
        // of its own.
        return true;
    case QEvent::MouseButtonPress:
        // A plain press starts a new click: whatever ate the last double-click's release (a
        // modal dialog opened by it) must not swallow this one.
        if (static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton)
            m_bReleaseEndsDoubleClick = false;
        return QTableView::viewportEvent(event);
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick: {
        // The list handles the mouse first (selecting the row), then its owner hears of it.
        const bool handled = QTableView::viewportEvent(event);
        NotifyClick(*static_cast<QMouseEvent*>(event));
        return handled;
    }
    default:
        return QTableView::viewportEvent(event);
    }
}

void CListCtrlEx::ShowTip(const QHelpEvent& help)
{
    QRect toolRect;
    const qint64 toolId = OnToolHitTest(help.pos(), &toolRect);
    const QString text = toolId > 0 ? TipText(static_cast<std::uint32_t>(toolId)) : QString();
    if (text.isEmpty())
        QToolTip::hideText();
    else
        // The rectangle makes the tip go when the pointer leaves the cell, so the next cell gets its own.
        QToolTip::showText(help.globalPos(), PlainTip(text), viewport(), toolRect);
}

void CListCtrlEx::NotifyClick(const QMouseEvent& mouse)
{
    if (mouse.button() != Qt::LeftButton)
        return;
    const QPoint position = mouse.position().toPoint();
    if (mouse.type() == QEvent::MouseButtonDblClick) {
        // Qt sends press, release, double-click, release. The first release emits Clicked, the
        // double-click emits DoubleClicked and sets this flag, and the last release clears it
        // without emitting a second Clicked.
        m_bReleaseEndsDoubleClick = true;
        emit DoubleClicked(position);
    } else if (!std::exchange(m_bReleaseEndsDoubleClick, false)) {
        emit Clicked(position);
    }
}

bool CListCtrlEx::eventFilter(QObject* watched, QEvent* event)
{
    const bool scrollBar = watched == horizontalScrollBar() || watched == verticalScrollBar();
    if (scrollBar && event->type() == QEvent::MouseButtonPress && !hasFocus())
        setFocus(Qt::MouseFocusReason);
    // The event is passed on, so the scroll bar still scrolls on the click that moved the focus.
    return QTableView::eventFilter(watched, event);
}

}  // namespace mavo
