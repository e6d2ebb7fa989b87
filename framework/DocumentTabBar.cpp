/*
 * Paints document tabs as QTabBar does or, once colouring is on, with a translucent colour between
 * each tab's shape and its label. SetColourPerTab sets the flag that paintEvent tests, and the
 * colour follows from the tab's position alone.
 */
#include "framework/DocumentTabBar.h"

#include <QStyleOptionTab>
#include <QStylePainter>

namespace mavo {

void DocumentTabBar::SetColourPerTab(bool on)
{
    m_bColourPerTab = on;
    update();
}

QColor DocumentTabBar::TabColour(int index)
{
    static const QColor colours[] = {QColor(0xB8, 0xCF, 0xF0), QColor(0xF3, 0xD2, 0x9A), QColor(0xC6, 0xE2, 0xB4),
                                     QColor(0xE8, 0xC0, 0xD8), QColor(0xC9, 0xC3, 0xEB), QColor(0xF5, 0xB8, 0xA8)};
    // The six colours repeat, so index 7 gives 7 % 6 = 1, the second one; index must not be
    // negative.
    return colours[index % static_cast<int>(std::size(colours))];
}

void DocumentTabBar::paintEvent(QPaintEvent* event)
{
    if (!m_bColourPerTab) {
        QTabBar::paintEvent(event);
        return;
    }
    QStylePainter painter(this);
    for (int index = 0; index < count(); ++index) {
        QStyleOptionTab option;
        initStyleOption(&option, index);
        painter.drawControl(QStyle::CE_TabBarTabShape, option);
        // The tab's own colour over its face, the label on top.
        QColor colour = TabColour(index);
        // The current tab gets the thinner coat, so more of its face shows through.
        colour.setAlpha(index == currentIndex() ? 110 : 200);
        painter.fillRect(option.rect.adjusted(3, 3, -3, -1), colour);
        painter.drawControl(QStyle::CE_TabBarTabLabel, option);
    }
}

}  // namespace mavo
