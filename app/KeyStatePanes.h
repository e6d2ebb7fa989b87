#pragma once
// The status bar's CAP, NUM and SCRL panes: each shows greyed while its key is off.

#include <QHash>
#include <QObject>

class QKeyEvent;
class QLabel;
class QStatusBar;

namespace mavo {

class KeyStatePanes : public QObject {
    Q_OBJECT
public:
    // Adds the panes to the bar and follows the keyboard of the whole application.
    explicit KeyStatePanes(QStatusBar* bar);

    QLabel* Pane(int paneId) const { return m_panes.value(paneId); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void ReadLockStatesFromServer();
    void OnKey(const QKeyEvent& key);

    QHash<int, QLabel*> m_panes;
    bool m_bScrollLock = false;
};

}  // namespace mavo
