/*
 * Keeps a document's title and path and tracks its views through guarded pointers, which turn null
 * when a view is destroyed.
 */
#include "framework/CDocument.h"

#include "framework/CView.h"

#include <QFile>
#include <QFileInfo>

namespace mavo {

void CDocument::SetTitle(const QString& title)
{
    m_title = title;
    emit TitleChanged(title);
}

void CDocument::SetPathName(const QString& path)
{
    m_pathName = path;
    // The path "/tmp/a.txt" gives the title "a.txt".
    SetTitle(QFileInfo(path).fileName());
}

void CDocument::AddView(CView* view)
{
    m_views.append(view);
}

CView* CDocument::GetFirstView() const
{
    for (const QPointer<CView>& view : m_views)
        if (view)
            return view;
    return nullptr;
}

bool CDocument::OnOpenDocument(const QString& path)
{
    return QFileInfo(path).isReadable();
}

bool CDocument::OnSaveDocument(const QString& path)
{
    QFile file(path);
    // Opening alone creates the file or empties an existing one.
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate);
}

}  // namespace mavo
