#include "controls/DialogUnits.h"

#include <QFontMetrics>
#include <QWidget>

namespace mavo {
namespace {

int MulDiv(int value, int numerator, int denominator)
{
    return static_cast<int>((static_cast<long long>(value) * numerator + denominator / 2) / denominator);
}

}  // namespace

DialogUnits::DialogUnits(const QFont& font)
{
    const QFontMetrics metrics(font);
    // The average width of the Latin letters, rounded as the window system rounds it.
    const int alphabetWidth = metrics.horizontalAdvance(QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
    m_baseX = (alphabetWidth / 26 + 1) / 2;
    m_baseY = metrics.height();
}

DialogUnits DialogUnits::ForTemplate(QWidget* widget)
{
    constexpr int kTemplateFontPoints = 8;
    // The templates were laid out in a font 6 by 13 pixels in base units at 8 points; the CJK
    // font the program installs has those metrics, and shows the Chinese texts well.
    QFont font = widget->font();
    font.setFamilies({QStringLiteral("WenQuanYi Micro Hei"), font.family()});
    font.setPointSize(kTemplateFontPoints);
    widget->setFont(font);
    return DialogUnits(font);
}

QRect DialogUnits::Rect(int x, int y, int width, int height) const
{
    return {MulDiv(x, m_baseX, 4), MulDiv(y, m_baseY, 8), MulDiv(width, m_baseX, 4), MulDiv(height, m_baseY, 8)};
}

QSize DialogUnits::Size(int width, int height) const
{
    return {MulDiv(width, m_baseX, 4), MulDiv(height, m_baseY, 8)};
}

}  // namespace mavo
