#pragma once
// A view of a document inside a child frame: what the frame and the main window ask of it.

#include <QList>
#include <QWidget>

class QMenu;

namespace mavo {

class CDocument;

class CView : public QWidget {
    Q_OBJECT
public:
    explicit CView(CDocument* document, QWidget* parent = nullptr);

    CDocument* GetDocument() const { return m_pDocument; }
    // The menus the main window shows while this view is active; none: the main window's own.
    virtual QList<QMenu*> Menus() const { return {}; }
    // The frame is closing; the view may still ask its last questions.
    virtual void OnDestroy() {}
    // The session is ending and nobody is there to answer: the view asks nothing more.
    virtual void OnEndSession() {}

private:
    CDocument* m_pDocument;
};

}  // namespace mavo
