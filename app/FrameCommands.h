#pragma once
// The main frame's own commands, kept as rows of data: number, menu text, status tip, keys,
// and whether anything here acts on them.

#include <QHash>

class QAction;
class QWidget;

namespace mavo {

// One action for each row, owned by `frame`, its command number as its data.
QHash<int, QAction*> CreateFrameActions(QWidget* frame);

}  // namespace mavo
