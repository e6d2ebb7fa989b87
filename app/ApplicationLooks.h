#pragma once
// The ten application looks: which style, colours and document tabs each one selects.

#include "framework/DocumentArea.h"
#include "res/ResourceIds.h"

#include <QString>

#include <array>

class QApplication;

namespace mavo {

constexpr unsigned ID_VIEW_APPLOOK_FIRST = ID_VIEW_APPLOOK_2000;
constexpr unsigned ID_VIEW_APPLOOK_LAST = ID_VIEW_APPLOOK_VS2008;
constexpr unsigned kDefaultLook = ID_VIEW_APPLOOK_VS2008;

struct ApplicationLook {
    unsigned id;
    const char* menuText;
    const char* appearance;  // one of seven: the four Office 2007 entries share one
    TabSettings tabs;
};

// In the order of their menu entries.
extern const std::array<ApplicationLook, 10> kApplicationLooks;

bool IsLookId(unsigned id);
const ApplicationLook* FindLook(unsigned id);
// Makes the look's style, colours and tab settings current; an id that is no look changes nothing.
void ApplyLook(unsigned id, DocumentArea& documents);
// The look's colours for the menu bar, toolbars and status bar, a style sheet for those bars
// alone (the lists keep drawing their rows black on white); empty for an id that is no look.
QString BarStyleSheet(unsigned id);

}  // namespace mavo
