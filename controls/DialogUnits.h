#pragma once
// Places controls from dialog units by the font's base units, as dialog templates do,
// so a form keeps its proportions whatever the font.

#include <QFont>
#include <QRect>

class QWidget;

namespace mavo {

class DialogUnits {
public:
    explicit DialogUnits(const QFont& font);
    // Gives a form or dialog the 8-point font its template is laid out for, and its units.
    static DialogUnits ForTemplate(QWidget* widget);

    QRect Rect(int x, int y, int width, int height) const;
    QSize Size(int width, int height) const;

private:
    int m_baseX;
    int m_baseY;
};

}  // namespace mavo
