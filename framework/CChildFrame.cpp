#include "framework/CChildFrame.h"

#include "framework/CView.h"

#include <QScrollArea>
#include <QVBoxLayout>

namespace mavo {

CChildFrame::CChildFrame(CDocument* document, CView* view, const QIcon& icon)
    : m_pDocument(document), m_pView(view), m_icon(icon)
{
    // A form larger than the window scrolls, so none of its controls is out of reach.
    auto* scroller = new QScrollArea(this);
    scroller->setFrameShape(QFrame::NoFrame);
    scroller->setWidgetResizable(true);
    view->setMinimumSize(view->sizeHint().boundedTo(QSize(4000, 4000)));
    scroller->setWidget(view);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(scroller);
    setFocusProxy(view);
}

void CChildFrame::OnClose()
{
    m_pView->OnDestroy();
}

}  // namespace mavo
