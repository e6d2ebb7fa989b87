/*
 * Opens documents of one kind: the factories handed to the constructor make the document and its
 * view, a frame is put around them, and the frame goes into the document area. Nothing can be
 * opened until that area has been set.
 */
#include "app/CMultiDocTemplate.h"

#include "app/CChildFrame.h"
#include "app/CDocument.h"
#include "app/DocumentArea.h"

namespace mavo {

CMultiDocTemplate::CMultiDocTemplate(const QString& docString, const QIcon& icon,
                                     DocumentFactory makeDocument, ViewFactory makeView, FrameHook frameCreated)
    : m_docStrings(docString.split(QLatin1Char('\n'))), m_icon(icon),
      m_makeDocument(std::move(makeDocument)), m_makeView(std::move(makeView)), m_frameCreated(std::move(frameCreated))
{
}

// An index past the last part gives an empty string.
QString CMultiDocTemplate::GetDocString(DocStringIndex index) const
{
    return m_docStrings.value(index);
}

CDocument* CMultiDocTemplate::OpenDocumentFile(const QString& path, bool makeVisible)
{
    if (!m_pArea)
        return nullptr;
    CDocument* document = m_makeDocument();
    document->SetDocTemplate(this);
    if (path.isEmpty()) {
        // The counter rises before use and is not lowered on closing, so a name "scan" gives a new
        // number each time.
        document->SetTitle(GetDocString(docName) + QString::number(++m_nUntitledCount));
    } else if (document->OnOpenDocument(path)) {
        document->SetPathName(path);
    } else {
        // No view or frame exists yet, so the document can be deleted at once.
        delete document;
        return nullptr;
    }
    CChildFrame* frame = CreateNewFrame(document);
    if (makeVisible)
        m_pArea->ActivateFrame(frame);
    return document;
}

CChildFrame* CMultiDocTemplate::CreateNewFrame(CDocument* document)
{
    QWidget* view = m_makeView(document);
    document->AddView(view);
    auto* frame = new CChildFrame(document, view, m_icon);
    // A document goes with the last of its views.
    connect(frame, &QObject::destroyed, document, [document] {
        if (!document->GetFirstView())
            document->deleteLater();
    });
    // The tab takes the title as it is now, so it must be set before this method is called.
    m_pArea->AddFrame(frame, document->GetTitle());
    if (m_frameCreated)
        m_frameCreated(view, frame);
    return frame;
}

}  // namespace mavo
