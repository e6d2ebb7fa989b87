#pragma once
// The frame of one document window: holds its view, always shown maximised as a tab of the
// main window's document area, with no window menu or buttons of its own.

#include <QIcon>
#include <QWidget>

namespace mavo {

class CDocument;
class CView;

class CChildFrame : public QWidget {
    Q_OBJECT
public:
    CChildFrame(CDocument* document, CView* view, const QIcon& icon);

    CDocument* GetActiveDocument() const { return m_pDocument; }
    CView* GetActiveView() const { return m_pView; }
    QIcon Icon() const { return m_icon; }
    // The frame is about to go: its view hears it first.
    void OnClose();

private:
    CDocument* m_pDocument;
    CView* m_pView;
    QIcon m_icon;
};

}  // namespace mavo
