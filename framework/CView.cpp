/*
 * Ties a view to its document, which it does not own.
 */
#include "framework/CView.h"

namespace mavo {

CView::CView(CDocument* document, QWidget* parent) : QWidget(parent), m_pDocument(document) {}

}  // namespace mavo
