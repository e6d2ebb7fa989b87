#pragma once
// A document of a working window: its title, and whether it has changes to save.

#include <QObject>
#include <QString>

namespace mavo {

class CDocument : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    QString GetTitle() const { return m_title; }
    void SetTitle(const QString& title) { m_title = title; }

private:
    QString m_title;
};

}  // namespace mavo
