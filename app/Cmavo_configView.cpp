/*
 * Prints and previews through the one printer got from the m_printer callback, with both routes
 * ending in PrintPages.
 */
#include "app/Cmavo_configView.h"

#include <QPainter>
#include <QPrintDialog>
#include <QPrintPreviewDialog>
#include <QPrinter>

namespace mavo {

Cmavo_configView::Cmavo_configView(CDocument* document, std::function<QPrinter*()> printer)
    : CView(document), m_printer(std::move(printer))
{
    setAccessibleName(QStringLiteral("mavo_config"));
    setFocusPolicy(Qt::StrongFocus);
}

void Cmavo_configView::OnFilePrint()
{
    QPrinter* printer = m_printer();
    QPrintDialog dialog(printer, this);
    if (dialog.exec() == QDialog::Accepted)
        PrintPages(printer);
}

void Cmavo_configView::OnFilePrintPreview()
{
    // The preview paints nothing itself: it emits paintRequested when it needs pages, so the
    // connection has to be made before exec() blocks.
    QPrintPreviewDialog preview(m_printer(), this);
    connect(&preview, &QPrintPreviewDialog::paintRequested, this, &Cmavo_configView::PrintPages);
    preview.exec();
}

void Cmavo_configView::PrintPages(QPrinter* printer)
{
    // The view draws nothing, so its one page stays empty.
    QPainter painter(printer);
}

}  // namespace mavo
