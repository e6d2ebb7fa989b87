#pragma once
// The row of document tabs; in some looks each tab has a colour of its own.

#include <QTabBar>

namespace mavo {

class DocumentTabBar : public QTabBar {
    Q_OBJECT
public:
    using QTabBar::QTabBar;

    void SetColourPerTab(bool on);
    bool ColourPerTab() const { return m_bColourPerTab; }
    // The colour of a tab when each tab has one.
    static QColor TabColour(int index);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    bool m_bColourPerTab = false;
};

}  // namespace mavo
