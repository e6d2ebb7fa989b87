#pragma once
// The main window's document area: every document window fills it, and a row of tabs above
// switches between them, with the row's own close and document-list buttons as the look says.

#include <QWidget>

class QStackedWidget;
class QTabBar;
class QToolButton;

namespace mavo {

class CChildFrame;
class DocumentTabBar;

struct TabSettings {
    int style = 5;  // 3: three-dimensional, 4: slanted like OneNote, 5: flat like Visual Studio
    bool closeButtonOnRow = false;
    bool colourPerTab = false;
    bool documentListButton = true;
};

class DocumentArea : public QWidget {
    Q_OBJECT
public:
    explicit DocumentArea(QWidget* parent = nullptr);

    void AddFrame(CChildFrame* frame, const QString& title);
    void ActivateFrame(CChildFrame* frame);
    CChildFrame* ActiveFrame() const;
    QList<CChildFrame*> Frames() const;
    QStringList TabTitles() const;
    // Closes a frame: its view hears it first, then it and its view are deleted.
    void CloseFrame(CChildFrame* frame);

    void SetTabsShown(bool shown);
    bool TabsShown() const;
    void ApplyTabSettings(const TabSettings& settings);
    QTabBar* TabBar() const;
    QToolButton* CloseButton() const { return m_closeButton; }
    QToolButton* RowButton() const { return m_rowButton; }

signals:
    void ActiveFrameChanged(CChildFrame* frame);

private:
    int IndexOf(const CChildFrame* frame) const;
    void OnRowButton();

    DocumentTabBar* m_tabs;
    QStackedWidget* m_stack;
    QWidget* m_row;
    QToolButton* m_rowButton;
    QToolButton* m_closeButton;
    bool m_bDocumentList = true;
};

}  // namespace mavo
