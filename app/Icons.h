#pragma once
// The program's icons, drawn here so that they need no image plugin: the application icon,
// the three document kinds' icons and the toolbar's buttons (each from the desktop's icon
// theme when it has one).

#include <QIcon>

namespace mavo {

QIcon ApplicationIcon();
// For a template's resource number: 129 placeholder, 161 scan window, 132 port window.
QIcon DocumentIcon(int resourceId);
// For a toolbar command: New, Open, Save, Cut, Copy, Paste, Print, About.
QIcon ToolbarIcon(int commandId);

}  // namespace mavo
