/*
 * Connects the frame's actions to handlers that ask the DocumentArea for the active window when
 * they run, so no window is kept between commands. From that window a handler reaches its document
 * or view and passes the work on. UpdateStates is the other half: it enables the same actions to
 * match the active window, and OnFilePrint counts on it having run.
 */
#include "app/DocumentCommands.h"

#include "app/Cmavo_configView.h"
#include "framework/CChildFrame.h"
#include "framework/CDocument.h"
#include "framework/CMultiDocTemplate.h"
#include "framework/DocumentArea.h"
#include "res/ResourceIds.h"

#include <QAction>
#include <QFileDialog>

namespace mavo {

// Each number looked up here and in UpdateStates must already have an action in `commands`: [] on
// a missing key would give a null pointer.
DocumentCommands::DocumentCommands(const QHash<int, QAction*>& commands, DocumentArea* documents, QWidget* frame)
    : QObject(frame), m_commands(commands), m_documents(documents), m_frame(frame)
{
    connect(m_commands[ID_FILE_CLOSE], &QAction::triggered, this, &DocumentCommands::OnFileClose);
    connect(m_commands[ID_FILE_SAVE], &QAction::triggered, this, [this] { OnFileSave(false); });
    connect(m_commands[ID_FILE_SAVE_AS], &QAction::triggered, this, [this] { OnFileSave(true); });
    connect(m_commands[ID_FILE_PRINT], &QAction::triggered, this, [this] { OnFilePrint(false); });
    connect(m_commands[ID_FILE_PRINT_PREVIEW], &QAction::triggered, this, [this] { OnFilePrint(true); });
    connect(m_commands[ID_WINDOW_NEW], &QAction::triggered, this, &DocumentCommands::OnWindowNew);
    // Document windows always fill the area as tabs: arranging them leaves them so.
    for (const int id : {ID_WINDOW_CASCADE, ID_WINDOW_TILE_HORZ, ID_WINDOW_ARRANGE})
        connect(m_commands[id], &QAction::triggered, this, [this] {
            if (CChildFrame* frame = m_documents->ActiveFrame())
                m_documents->ActivateFrame(frame);
        });
}

void DocumentCommands::UpdateStates()
{
    CChildFrame* frame = m_documents->ActiveFrame();
    // Printing exists only in Cmavo_configView, so the two print commands need that kind of view
    // and not just a window. With no window, `frame` is null and this is false.
    const bool placeholder = frame && qobject_cast<Cmavo_configView*>(frame->GetActiveView());
    for (const int id : {ID_FILE_CLOSE, ID_FILE_SAVE, ID_FILE_SAVE_AS, ID_WINDOW_NEW, ID_WINDOW_CASCADE,
                         ID_WINDOW_TILE_HORZ, ID_WINDOW_ARRANGE})
        m_commands[id]->setEnabled(frame != nullptr);
    m_commands[ID_FILE_PRINT]->setEnabled(placeholder);
    m_commands[ID_FILE_PRINT_PREVIEW]->setEnabled(placeholder);
}

void DocumentCommands::OnFileClose()
{
    CChildFrame* active = m_documents->ActiveFrame();
    if (!active)
        return;
    CDocument* document = active->GetActiveDocument();
    // The document goes with all its windows: if New Window has given it a second one, both are
    // closed here.
    for (CChildFrame* frame : m_documents->Frames())
        if (frame->GetActiveDocument() == document)
            m_documents->CloseFrame(frame);
}

void DocumentCommands::OnFileSave(bool askName)
{
    CChildFrame* frame = m_documents->ActiveFrame();
    if (!frame)
        return;
    CDocument* document = frame->GetActiveDocument();
    QString path = document->GetPathName();
    // Cancelling the dialog gives an empty path, which skips the save below even when the document
    // already had a name.
    if (askName || path.isEmpty())
        path = QFileDialog::getSaveFileName(m_frame, tr("Save As"), document->GetTitle());
    // The document takes the new path only after the save has succeeded; a failed Save As leaves
    // it under its old one.
    if (!path.isEmpty() && document->OnSaveDocument(path))
        document->SetPathName(path);
}

void DocumentCommands::OnFilePrint(bool preview)
{
    // Needs an active window: the frame is not tested for null here, so the print actions must
    // stay disabled while there is none.
    auto* view = qobject_cast<Cmavo_configView*>(m_documents->ActiveFrame()->GetActiveView());
    if (view && preview)
        view->OnFilePrintPreview();
    else if (view)
        view->OnFilePrint();
}

void DocumentCommands::OnWindowNew()
{
    CChildFrame* frame = m_documents->ActiveFrame();
    if (!frame)
        return;
    CDocument* document = frame->GetActiveDocument();
    // The new window comes from the document's own template and shows the same document, not a
    // copy.
    m_documents->ActivateFrame(document->GetDocTemplate()->CreateNewFrame(document));
}

}  // namespace mavo
