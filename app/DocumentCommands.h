#pragma once
// The frame's commands on the active document window: close, save, print, another window of
// its document, arranging; each enabled only while there is a window it acts on.

#include <QHash>
#include <QObject>

class QAction;
class QWidget;

namespace mavo {

class DocumentArea;

class DocumentCommands : public QObject {
    Q_OBJECT
public:
    // Acts on `commands`, the frame's actions by command number; `frame` parents the dialogs.
    DocumentCommands(const QHash<int, QAction*>& commands, DocumentArea* documents, QWidget* frame);

    // Enables the commands the active window allows; call whenever it changes.
    void UpdateStates();

private:
    void OnFileClose();
    void OnFileSave(bool askName);
    void OnFilePrint(bool preview);
    void OnWindowNew();

    QHash<int, QAction*> m_commands;
    DocumentArea* m_documents;
    QWidget* m_frame;
};

}  // namespace mavo
