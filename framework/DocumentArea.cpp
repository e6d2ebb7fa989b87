/*
 * Shows document frames as pages of a stack under a row of tabs. A frame has the same index in
 * both, and adding and closing keep the two in step. Picking a tab switches the page and then
 * announces the active frame, which is read from the stack, not from the tabs.
 */
#include "framework/DocumentArea.h"

#include "framework/CChildFrame.h"
#include "framework/CDocument.h"
#include "framework/DocumentTabBar.h"
#include "common/Utf8.h"
#include "res/Strings.h"

#include <QHBoxLayout>
#include <QMenu>
#include <QStackedWidget>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>

namespace mavo {

DocumentArea::DocumentArea(QWidget* parent)
    : QWidget(parent), m_tabs(new DocumentTabBar(this)), m_stack(new QStackedWidget(this)), m_row(new QWidget(this)),
      m_rowButton(new QToolButton(m_row)), m_closeButton(new QToolButton(m_row))
{
    m_tabs->setDrawBase(true);
    m_tabs->setExpanding(false);
    m_tabs->setTabsClosable(false);
    m_tabs->setAccessibleName(TrQ(text::kDocumentsName));
    m_rowButton->setAutoRaise(true);
    m_rowButton->setArrowType(Qt::DownArrow);
    m_rowButton->setAccessibleName(tr("Active Files"));
    m_closeButton->setAutoRaise(true);
    m_closeButton->setIcon(style()->standardIcon(QStyle::SP_TitleBarCloseButton));
    m_closeButton->setToolTip(tr("Close"));
    m_closeButton->setAccessibleName(tr("Close"));

    auto* row = new QHBoxLayout(m_row);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    row->addWidget(m_tabs, 1);
    row->addWidget(m_rowButton);
    row->addWidget(m_closeButton);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(m_row);
    layout->addWidget(m_stack, 1);

    connect(m_tabs, &QTabBar::currentChanged, this, [this](int index) {
        // The index is -1 once the last tab is gone; the signal still goes out, then with a null
        // frame.
        if (index >= 0)
            m_stack->setCurrentIndex(index);
        emit ActiveFrameChanged(ActiveFrame());
    });
    connect(m_closeButton, &QToolButton::clicked, this, [this] {
        if (CChildFrame* frame = ActiveFrame())
            CloseFrame(frame);
    });
    connect(m_rowButton, &QToolButton::clicked, this, &DocumentArea::OnRowButton);
    // Default settings give the row a defined look before the caller applies its own.
    ApplyTabSettings({});
}

void DocumentArea::AddFrame(CChildFrame* frame, const QString& title)
{
    // The page goes in before the tab: the first tab of an empty bar becomes current at once, and
    // the handler then needs its page.
    m_stack->addWidget(frame);
    m_tabs->addTab(frame->Icon(), title);
    connect(frame->GetActiveDocument(), &CDocument::TitleChanged, m_tabs, [this, frame](const QString& newTitle) {
        // A document with several frames may outlive this one; a frame no longer in the stack
        // gives -1 and its title change is ignored.
        const int index = IndexOf(frame);
        if (index >= 0)
            m_tabs->setTabText(index, newTitle);
    });
}

void DocumentArea::ActivateFrame(CChildFrame* frame)
{
    const int index = IndexOf(frame);
    if (index < 0)
        return;
    m_tabs->setCurrentIndex(index);
    // Set directly as well, since a tab that is already current sends no change signal.
    m_stack->setCurrentIndex(index);
    // The frame passes the focus on to its view, its focus proxy.
    frame->setFocus(Qt::OtherFocusReason);
}

CChildFrame* DocumentArea::ActiveFrame() const
{
    // The cast holds because AddFrame puts nothing but child frames in the stack; an empty stack
    // gives null.
    return static_cast<CChildFrame*>(m_stack->currentWidget());
}

QList<CChildFrame*> DocumentArea::Frames() const
{
    QList<CChildFrame*> frames;
    for (int index = 0; index < m_stack->count(); ++index)
        frames.append(static_cast<CChildFrame*>(m_stack->widget(index)));
    return frames;
}

QStringList DocumentArea::TabTitles() const
{
    QStringList titles;
    for (int index = 0; index < m_tabs->count(); ++index)
        titles.append(m_tabs->tabText(index));
    return titles;
}

void DocumentArea::CloseFrame(CChildFrame* frame)
{
    const int index = IndexOf(frame);
    if (index < 0)
        return;
    // The view hears of the close while its frame is still in place. The page then goes before the
    // tab, because removing the tab can report a new current index, which must already match the
    // remaining pages. Taking a page out of the stack does not destroy it, hence the delete.
    frame->OnClose();
    m_stack->removeWidget(frame);
    m_tabs->removeTab(index);
    delete frame;
}

void DocumentArea::SetTabsShown(bool shown)
{
    m_row->setVisible(shown);
}

bool DocumentArea::TabsShown() const
{
    // Asks for the row's own hidden flag, as visibility would also be false while the window
    // itself is not shown.
    return !m_row->isHidden();
}

void DocumentArea::ApplyTabSettings(const TabSettings& settings)
{
    // Style 4 gives triangular tabs and 5 document mode with rounded ones; other values give plain
    // rounded tabs.
    m_tabs->setShape(settings.style == 4 ? QTabBar::TriangularNorth : QTabBar::RoundedNorth);
    m_tabs->setDocumentMode(settings.style == 5);
    m_tabs->SetColourPerTab(settings.colourPerTab);
    m_closeButton->setVisible(settings.closeButtonOnRow);
    m_bDocumentList = settings.documentListButton;
    // Either the row ends in the list of open documents, or the tabs scroll.
    m_tabs->setUsesScrollButtons(!m_bDocumentList);
    m_rowButton->setVisible(m_bDocumentList);
    m_rowButton->setToolTip(tr("Active Files"));
    // Applying settings also brings back a row that was hidden.
    SetTabsShown(true);
}

QTabBar* DocumentArea::TabBar() const
{
    return m_tabs;
}

int DocumentArea::IndexOf(const CChildFrame* frame) const
{
    return m_stack->indexOf(const_cast<CChildFrame*>(frame));
}

void DocumentArea::OnRowButton()
{
    // The menu lives for this call alone: exec waits for the choice, and the chosen entry
    // activates its frame before the menu is destroyed.
    QMenu list(this);
    for (CChildFrame* frame : Frames()) {
        QAction* entry = list.addAction(frame->Icon(), m_tabs->tabText(IndexOf(frame)));
        entry->setCheckable(true);
        entry->setChecked(frame == ActiveFrame());
        connect(entry, &QAction::triggered, this, [this, frame] { ActivateFrame(frame); });
    }
    // Opens at the button's lower left corner.
    list.exec(m_rowButton->mapToGlobal(QPoint(0, m_rowButton->height())));
}

}  // namespace mavo
