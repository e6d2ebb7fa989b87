/*
 * Turns the id of a look command into an appearance for the whole application. The id finds an
 * entry in kApplicationLooks, and the appearance name in that entry finds a row in kAppearances
 * with a Qt style and six colours. ApplyLook sets style, palette and document tabs from these;
 * BarStyleSheet only returns text, which the caller has to put on the bars. Several looks may
 * share one appearance, and no state is kept here besides the two constant tables.
 */
#include "app/ApplicationLooks.h"

#include "res/ResourceIds.h"

#include <QApplication>
#include <QPalette>
#include <QStyle>
#include <QStyleFactory>

namespace mavo {

// The third field must equal a name in kAppearances. The menu texts are only marked for
// translation here, so whoever shows them has to translate them in the same context,
// "mavo::ApplicationLooks".
const std::array<ApplicationLook, 10> kApplicationLooks = {{
    {ID_VIEW_APPLOOK_2000, QT_TRANSLATE_NOOP("mavo::ApplicationLooks", "Office &2000"), "office2000", {3, true, false, false}},
    {ID_VIEW_APPLOOK_XP, QT_TRANSLATE_NOOP("mavo::ApplicationLooks", "Office &XP"), "officexp", {3, true, false, false}},
    {ID_VIEW_APPLOOK_2003, QT_TRANSLATE_NOOP("mavo::ApplicationLooks", "Office 200&3"), "office2003", {4, true, true, false}},
    {ID_VIEW_APPLOOK_VS2005, QT_TRANSLATE_NOOP("mavo::ApplicationLooks", "Visual Studio 200&5"), "vs2005", {5, true, false, true}},
    {ID_VIEW_APPLOOK_WIN_XP, QT_TRANSLATE_NOOP("mavo::ApplicationLooks", "&Windows XP"), "windowsxp", {3, true, false, false}},
    {ID_VIEW_APPLOOK_2007_BLUE, QT_TRANSLATE_NOOP("mavo::ApplicationLooks", "&Blue Style"), "office2007", {4, true, true, false}},
    {ID_VIEW_APPLOOK_2007_BLACK, QT_TRANSLATE_NOOP("mavo::ApplicationLooks", "B&lack Style"), "office2007", {4, true, true, false}},
    {ID_VIEW_APPLOOK_2007_SILVER, QT_TRANSLATE_NOOP("mavo::ApplicationLooks", "&Silver Style"), "office2007", {4, true, true, false}},
    {ID_VIEW_APPLOOK_2007_AQUA, QT_TRANSLATE_NOOP("mavo::ApplicationLooks", "&Aqua Style"), "office2007", {4, true, true, false}},
    {ID_VIEW_APPLOOK_VS2008, QT_TRANSLATE_NOOP("mavo::ApplicationLooks", "Visual Studio 200&8"), "vs2008", {5, false, false, true}},
}};

namespace {

// One row of colours. The first four go into the palette, while bar and barEdge are used only in
// the style sheet of the bars.
struct Appearance {
    const char* name;
    // A key for QStyleFactory::create.
    const char* style;
    QColor window, button, base, highlight, bar, barEdge;
};

// Seven appearances of our own: a style, a palette, and the colour of the bars.
const Appearance kAppearances[] = {
    {"office2000", "Windows", QColor(0xD4, 0xD0, 0xC8), QColor(0xD4, 0xD0, 0xC8), Qt::white, QColor(0x0A, 0x24, 0x6A),
     QColor(0xD4, 0xD0, 0xC8), QColor(0x80, 0x80, 0x80)},
    {"officexp", "Fusion", QColor(0xF2, 0xF1, 0xED), QColor(0xEE, 0xEC, 0xE6), Qt::white, QColor(0xB6, 0xBD, 0xD2),
     QColor(0xF7, 0xF6, 0xF3), QColor(0xC5, 0xC2, 0xB8)},
    {"office2003", "Fusion", QColor(0xE3, 0xEF, 0xFF), QColor(0xC3, 0xDA, 0xF9), Qt::white, QColor(0xFF, 0xD2, 0x8C),
     QColor(0x9E, 0xBE, 0xF5), QColor(0x3B, 0x61, 0x9C)},
    {"windowsxp", "Windows", QColor(0xEC, 0xE9, 0xD8), QColor(0xEC, 0xE9, 0xD8), Qt::white, QColor(0x31, 0x6A, 0xC5),
     QColor(0xEC, 0xE9, 0xD8), QColor(0xAC, 0xA8, 0x99)},
    {"vs2005", "Fusion", QColor(0xEE, 0xED, 0xE5), QColor(0xE5, 0xE3, 0xD7), Qt::white, QColor(0xC1, 0xD2, 0xEE),
     QColor(0xF3, 0xF2, 0xEC), QColor(0xB7, 0xB5, 0xA8)},
    {"office2007", "Fusion", QColor(0xDB, 0xE7, 0xF7), QColor(0xCF, 0xE0, 0xF6), Qt::white, QColor(0xFF, 0xE0, 0x9B),
     QColor(0xBF, 0xDB, 0xFF), QColor(0x65, 0x8A, 0xC6)},
    {"vs2008", "Fusion", QColor(0xE9, 0xEC, 0xF0), QColor(0xE3, 0xE7, 0xEE), Qt::white, QColor(0x33, 0x99, 0xFF),
     QColor(0xF0, 0xF2, 0xF6), QColor(0x9B, 0xA7, 0xB7)},
};

// Compares the text, not the pointer. A name without a row gets the first one, "office2000", so
// the reference is valid for every input.
const Appearance& AppearanceNamed(const char* name)
{
    for (const Appearance& appearance : kAppearances)
        if (qstrcmp(appearance.name, name) == 0)
            return appearance;
    return kAppearances[0];
}

// Builds on the standard palette of the style now in use, so roles not set below keep that style's
// colours. The new style must therefore be set before this is called.
QPalette PaletteOf(const Appearance& look)
{
    QPalette palette = QApplication::style()->standardPalette();
    palette.setColor(QPalette::Window, look.window);
    palette.setColor(QPalette::Button, look.button);
    palette.setColor(QPalette::Base, look.base);
    palette.setColor(QPalette::AlternateBase, look.window);
    palette.setColor(QPalette::Highlight, look.highlight);
    // Selected text is white on dark highlights and black on light ones. For "windowsxp" the
    // lightness is (0xC5 + 0x31) / 2 = 123, which gives white; for "vs2008" it is (0xFF + 0x33) /
    // 2 = 153, which gives black.
    palette.setColor(QPalette::HighlightedText, look.highlight.lightness() < 128 ? Qt::white : Qt::black);
    for (const QPalette::ColorRole role : {QPalette::WindowText, QPalette::ButtonText, QPalette::Text}) {
        palette.setColor(QPalette::Active, role, Qt::black);
        palette.setColor(QPalette::Inactive, role, Qt::black);
        // Greyed text must stay readable on every bar colour.
        palette.setColor(QPalette::Disabled, role, QColor(0x6E, 0x6E, 0x6E));
    }
    return palette;
}

}  // namespace

// A range test only: it relies on the look ids lying together between the first and the last. An
// id in the range without a table entry would pass here, but FindLook would still answer null.
bool IsLookId(unsigned id)
{
    return id >= ID_VIEW_APPLOOK_FIRST && id <= ID_VIEW_APPLOOK_LAST;
}

// The pointer leads into the constant table, so the caller must not delete it.
const ApplicationLook* FindLook(unsigned id)
{
    for (const ApplicationLook& look : kApplicationLooks)
        if (look.id == id)
            return &look;
    return nullptr;
}

QString BarStyleSheet(unsigned id)
{
    const ApplicationLook* look = FindLook(id);
    if (!look)
        return {};
    const Appearance& appearance = AppearanceNamed(look->appearance);
    // QColor::name() gives the "#rrggbb" form, and %2 is filled in at both places. For
    // "office2003" the background becomes #9ebef5 and both lines #3b619c.
    return QStringLiteral("QMenuBar, QToolBar, QStatusBar { background: %1; }"
                          "QToolBar { border-bottom: 1px solid %2; }"
                          "QStatusBar { border-top: 1px solid %2; }")
        .arg(appearance.bar.name(), appearance.barEdge.name());
}

void ApplyLook(unsigned id, DocumentArea& documents)
{
    const ApplicationLook* look = FindLook(id);
    if (!look)
        return;
    const Appearance& appearance = AppearanceNamed(look->appearance);
    // The factory answers null for a style this Qt does not offer; the current style then stays
    // and only the colours change. QApplication takes ownership of the new style.
    if (QStyle* style = QStyleFactory::create(QString::fromLatin1(appearance.style)))
        QApplication::setStyle(style);
    // Comes after setStyle because PaletteOf starts from the palette of the current style.
    QApplication::setPalette(PaletteOf(appearance));
    documents.ApplyTabSettings(look->tabs);
}

}  // namespace mavo
