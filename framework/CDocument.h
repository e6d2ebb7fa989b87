#pragma once
// A document: its title and file, and the views that show it.

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

namespace mavo {

class CMultiDocTemplate;
class CView;

class CDocument : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    QString GetTitle() const { return m_title; }
    void SetTitle(const QString& title);
    QString GetPathName() const { return m_pathName; }
    void SetPathName(const QString& path);
    CMultiDocTemplate* GetDocTemplate() const { return m_pTemplate; }
    void SetDocTemplate(CMultiDocTemplate* docTemplate) { m_pTemplate = docTemplate; }

    void AddView(CView* view);
    // The first view still open, or null.
    CView* GetFirstView() const;

    // Reading a file: these documents keep nothing in their files, so nothing is read.
    virtual bool OnOpenDocument(const QString& path);
    // Saving writes the document's contents, which are nothing: an empty file.
    virtual bool OnSaveDocument(const QString& path);

signals:
    void TitleChanged(const QString& title);

private:
    QString m_title;
    QString m_pathName;
    CMultiDocTemplate* m_pTemplate = nullptr;
    QList<QPointer<CView>> m_views;
};

}  // namespace mavo
