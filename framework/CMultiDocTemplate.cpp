/*
 * Builds a document, then its view and frame, and hands the frame to the document area, which must
 * be set before anything is opened.
 */
#include "framework/CMultiDocTemplate.h"

#include "framework/CChildFrame.h"
#include "framework/CDocument.h"
#include "framework/CView.h"
#include "framework/DocumentArea.h"

namespace mavo {

CMultiDocTemplate::CMultiDocTemplate(const QString& docString, const QIcon& icon,
                                     DocumentFactory makeDocument, ViewFactory makeView)
    : m_docStrings(docString.split(QLatin1Char('\n'))), m_icon(icon),
      m_makeDocument(std::move(makeDocument)), m_makeView(std::move(makeView))
{
}

QString CMultiDocTemplate::GetDocString(DocStringIndex index) const
{
    // A field absent from the document string reads as empty.
    return m_docStrings.value(index);
}

CDocument* CMultiDocTemplate::OpenDocumentFile(const QString& path, bool makeVisible)
{
    if (!m_pArea)
        return nullptr;
    CDocument* document = m_makeDocument();
    document->SetDocTemplate(this);
    if (path.isEmpty()) {
        // The counter moves for untitled documents alone and is never lowered, so a number is not
        // reused after a close.
        document->SetTitle(GetDocString(docName) + QString::number(++m_nUntitledCount));
    } else if (document->OnOpenDocument(path)) {
        document->SetPathName(path);
    } else {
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
    CView* view = m_makeView(document);
    document->AddView(view);
    auto* frame = new CChildFrame(document, view, m_icon);
    // A document goes with the last of its views.
    connect(frame, &QObject::destroyed, document, [document] {
        // The frame's children, its view included, are already destroyed here, so a view is found
        // just when another frame still shows the document.
        if (!document->GetFirstView())
            document->deleteLater();
    });
    // The tab takes its title here, so it must be set before.
    m_pArea->AddFrame(frame, document->GetTitle());
    return frame;
}

}  // namespace mavo
