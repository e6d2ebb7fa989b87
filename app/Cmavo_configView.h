#pragma once
// The placeholder view: draws nothing, and prints and previews empty pages.

#include "framework/CView.h"

class QPrinter;

namespace mavo {

class Cmavo_configView : public CView {
    Q_OBJECT
public:
    Cmavo_configView(CDocument* document, QPrinter* printer);

    // The print dialog, then the view's pages: one empty page.
    void OnFilePrint();
    void OnFilePrintPreview();

private:
    void PrintPages(QPrinter* printer);

    QPrinter* m_pPrinter;
};

}  // namespace mavo
