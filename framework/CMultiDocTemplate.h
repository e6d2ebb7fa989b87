#pragma once
// One kind of document window: makes its document, its view and the frame that holds them,
// and names new documents ("scan1", "scan2", ...).

#include <QIcon>
#include <QObject>
#include <QStringList>

#include <functional>

namespace mavo {

class CChildFrame;
class CDocument;
class CView;
class DocumentArea;

class CMultiDocTemplate : public QObject {
    Q_OBJECT
public:
    // The fields of a document string, in order.
    enum DocStringIndex { windowTitle, docName, fileNewName, filterName, filterExt, regFileTypeId, regFileTypeName };

    using DocumentFactory = std::function<CDocument*()>;
    using ViewFactory = std::function<CView*(CDocument*)>;

    CMultiDocTemplate(const QString& docString, const QIcon& icon, DocumentFactory makeDocument,
                      ViewFactory makeView);

    QString GetDocString(DocStringIndex index) const;
    QIcon Icon() const { return m_icon; }
    void SetDocumentArea(DocumentArea* area) { m_pArea = area; }

    // A new untitled document when path is empty, else the file opened; with one view in a
    // frame of its own. Null when the file cannot be opened or there is no document area.
    CDocument* OpenDocumentFile(const QString& path, bool makeVisible = true);
    // One more frame and view on an open document.
    CChildFrame* CreateNewFrame(CDocument* document);

private:
    QStringList m_docStrings;
    QIcon m_icon;
    DocumentFactory m_makeDocument;
    ViewFactory m_makeView;
    DocumentArea* m_pArea = nullptr;
    int m_nUntitledCount = 0;
};

}  // namespace mavo
