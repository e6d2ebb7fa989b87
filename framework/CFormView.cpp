#include "framework/CFormView.h"

#include <QMenu>

namespace mavo {

CFormView::CFormView(CDocument* document, QSize formSize, QWidget* parent)
    : CView(document, parent), m_formSize(formSize), m_showMessage(ShowAppMessageBox)
{
}

CFormView::~CFormView()
{
    // The menus have no parent: the main window shows them in its own menu bar.
    qDeleteAll(m_menus);
}

QSize CFormView::sizeHint() const
{
    return DialogUnits(font()).Size(m_formSize.width(), m_formSize.height());
}

void CFormView::paintEvent(QPaintEvent* event)
{
    if (!m_bPaintSeen) {
        m_bPaintSeen = true;
        QMetaObject::invokeMethod(this, &CFormView::OnInitialUpdate, Qt::QueuedConnection);
    }
    CView::paintEvent(event);
}

}  // namespace mavo
