#pragma once
// The placeholder view: draws nothing, and prints and previews empty pages.

#include <QWidget>

class QPrinter;

namespace mavo {

class CDocument;

class Cmavo_configView : public QWidget {
    Q_OBJECT
public:
    Cmavo_configView(CDocument* document, QPrinter* printer);

    CDocument* GetDocument() const { return m_pDocument; }
    // The print dialog, then the view's pages: one empty page.
    void OnFilePrint();
    void OnFilePrintPreview();

private:
    void PrintPages(QPrinter* printer);

    CDocument* m_pDocument;
    QPrinter* m_pPrinter;
};

}  // namespace mavo
