#pragma once
// The placeholder view: draws nothing, and prints and previews empty pages.

#include "framework/CView.h"

#include <functional>

class QPrinter;

namespace mavo {

class Cmavo_configView : public CView {
    Q_OBJECT
public:
    // `printer` gives the application's printer, made when first asked for.
    Cmavo_configView(CDocument* document, std::function<QPrinter*()> printer);

    // The print dialog, then the view's pages: one empty page.
    void OnFilePrint();
    void OnFilePrintPreview();

private:
    void PrintPages(QPrinter* printer);

    std::function<QPrinter*()> m_printer;
};

}  // namespace mavo
