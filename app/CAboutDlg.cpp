/*
 * Builds a small dialog of fixed size, with each control placed by hand in dialog units that
 * DialogUnits turns into pixels. The controls are children of the dialog and are deleted with it.
 */
#include "app/CAboutDlg.h"

#include "controls/DialogUnits.h"

#include <QDesktopServices>
#include <QLabel>
#include <QPushButton>
#include <QUrl>

namespace mavo {

CAboutDlg::CAboutDlg(QWidget* parent) : QDialog(parent)
{
    setWindowTitle(tr("About mavo_config"));
    setObjectName(QStringLiteral("dialog100"));
    const DialogUnits units = DialogUnits::ForTemplate(this);
    setFixedSize(units.Size(235, 55));

    auto* icon = new QLabel(this);
    icon->setGeometry(units.Rect(7, 7, 21, 20));
    // The pixmap is asked for in the label's size, so the geometry has to be set first.
    icon->setPixmap(windowIcon().pixmap(icon->size()));
    auto* version = new QLabel(tr("mavo_config Version %1").arg(QStringLiteral(MAVO_VERSION_SHORT)), this);
    version->setGeometry(units.Rect(40, 10, 119, 8));
    auto* notice = new QLabel(tr("Copyright (C) 2026 mavo"), this);
    notice->setGeometry(units.Rect(40, 25, 119, 8));
    auto* ok = new QPushButton(tr("OK"), this);
    ok->setDefault(true);
    ok->setGeometry(units.Rect(178, 7, 50, 16));
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);

    // A link: the caption in link colour, underlined, opened in the desktop's browser.
    m_linkButton = new QPushButton(QString::fromLatin1(kMakerAddress), this);
    m_linkButton->setObjectName(QStringLiteral("button1041"));
    m_linkButton->setFlat(true);
    m_linkButton->setCursor(Qt::PointingHandCursor);
    m_linkButton->setStyleSheet(QStringLiteral("QPushButton { color: palette(link); text-decoration: underline;"
                                               " border: none; text-align: left; }"));
    // Push buttons in a dialog are auto-default, and one with the focus would take the Enter key
    // from OK.
    m_linkButton->setAutoDefault(false);
    m_linkButton->setGeometry(units.Rect(40, 36, 119, 14));
    ok->setFocus();
    // The address is read from the caption at the moment of the click, so a changed caption also
    // changes the page that opens.
    connect(m_linkButton, &QPushButton::clicked, this,
            [this] { QDesktopServices::openUrl(QUrl(m_linkButton->text())); });
}

}  // namespace mavo
