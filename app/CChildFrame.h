#pragma once
// The frame of one document window: holds its view, always shown maximised as a tab of the
// main window's document area, with no window menu or buttons of its own.

#include <QIcon>
#include <QWidget>

namespace mavo {

class CDocument;

class CChildFrame : public QWidget {
    Q_OBJECT
public:
    CChildFrame(CDocument* document, QWidget* view, const QIcon& icon);

    CDocument* GetActiveDocument() const { return m_pDocument; }
    QWidget* GetActiveView() const { return m_pView; }
    QIcon Icon() const { return m_icon; }

signals:
    // The frame is about to go; its view may still ask its last questions.
    void Closing();

private:
    CDocument* m_pDocument;
    QWidget* m_pView;
    QIcon m_icon;
};

}  // namespace mavo
