/*
 * Builds one row per entry of kAdvancedFields, fills the rows from the settings draft and writes
 * them back only when every entry passes. DoModal fills the fields before the dialog runs; from
 * then on each edit refreshes the origin text beside its field, and accept hands all entries to
 * ApplyAdvancedEntries. The certificate look is a side path: ViewCertificate checks the device and
 * the TLS entries, runs the look on a worker thread, and OnCertificate takes the answer back in
 * the dialog's thread. A certificate the operator trusts only fills in fields, so it too reaches
 * the draft through accept.
 */
#include "ports/CAdvancedDlg.h"

#include "common/Substitute.h"
#include "common/Utf8.h"
#include "controls/ComboBoxAccessible.h"
#include "lumo/PortValues.h"
#include "res/Strings.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFutureWatcher>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>

namespace mavo {
namespace {

// The words lumod.conf takes for a setting, offered in its box; the box takes others typed.
std::vector<const char*> Choices(std::string_view key)
{
    if (key == "protocol")
        return {"auto", "rfc2217", "raw"};
    if (key == "closing_wait")
        return {"none", "infinite"};
    if (key == "port_kind")
        return {"auto", "device", "pty"};
    // An empty list makes the constructor use a plain line edit for the key.
    return {};
}

// The worker's answer in one piece, since its future carries a single value. The error is used
// only when nothing was seen.
struct Looked {
    std::optional<CertificateSeen> seen;
    std::string error;
};

// Plain text keeps Qt from guessing that a text with angle brackets is markup. The label starts
// without a parent and gets the dialog as its parent through the layout.
QLabel* PlainLabel(const QString& text)
{
    auto* label = new QLabel(text);
    label->setTextFormat(Qt::PlainText);
    return label;
}

}  // namespace

CAdvancedDlg::CAdvancedDlg(SettingsDraft* draft, CertificateLook look, DeviceEntered device, QWidget* parent)
    : QDialog(parent),
      m_pDraft(draft),
      m_look(std::move(look)),
      m_device(std::move(device)),
      m_showMessage(ShowAppMessageBox),
      m_ask(AskAppCautiousQuestion)
{
    setWindowTitle(TrQ(text::kAdvancedCaption));
    setObjectName(QStringLiteral("advancedSettings"));
    ComboBoxAccessible::Install();
    auto* grid = new QGridLayout;
    int row = 0;
    // Created in the dialog's order, which is the tab order.
    for (const AdvancedField& field : kAdvancedFields) {
        const QString label = TrQ(field.label);
        const QString tip = TrQ(field.tip);
        QWidget* editor = nullptr;
        if (field.key == std::string_view("tls")) {
            editor = m_tls = new QCheckBox(label, this);
        } else if (const std::vector<const char*> choices = Choices(field.key); !choices.empty()) {
            auto* box = new QComboBox(this);
            // Named before it is filled, so that a screen reader reads it by its label.
            box->setAccessibleName(label);
            box->setEditable(true);
            // Otherwise Qt would add a typed value to the list when Enter is pressed.
            box->setInsertPolicy(QComboBox::NoInsert);
            // Qt's own completer for an editable box would finish a typed word with one of the
            // choices, for example "in" as "infinite".
            box->setCompleter(nullptr);
            for (const char* choice : choices)
                box->addItem(QString::fromLatin1(choice));
            // The inner line edit is a widget of its own and does not take over the box's
            // accessible name.
            box->lineEdit()->setAccessibleName(label);
            editor = box;
        } else {
            auto* edit = new QLineEdit(this);
            if (field.key == std::string_view("tls_pin"))
                m_pins = edit;
            editor = edit;
        }
        editor->setObjectName(QString::fromLatin1(field.key));
        editor->setAccessibleName(label);
        editor->setAccessibleDescription(tip);
        editor->setToolTip(tip);
        // The check box carries its label itself, so its first column stays empty.
        if (editor != m_tls) {
            QLabel* shown = PlainLabel(label);
            shown->setBuddy(editor);
            shown->setToolTip(tip);
            grid->addWidget(shown, row, 0);
        }
        grid->addWidget(editor, row, 1);
        QLabel* origin = PlainLabel(QString());
        grid->addWidget(origin, row, 2);
        m_fields[field.key] = editor;
        m_origins[field.key] = origin;
        ++row;
        if (editor == m_pins) {
            // Made right after the pin field so that Tab goes from one to the other. The button
            // takes a grid row of its own, hence the second step of row.
            m_viewCertificate = new QPushButton(TrQ(text::kViewCertificateButton), this);
            grid->addWidget(m_viewCertificate, row++, 1, Qt::AlignLeft);
        }
    }
    // A pin shows whole.
    m_pins->setMinimumWidth(
        m_pins->fontMetrics().horizontalAdvance(QStringLiteral("sha256//B2A9QVl9ooEwpWVtOWeio1ffXzUHjuBEGRtDIIzao4c=")) +
        m_pins->fontMetrics().averageCharWidth() * 4);
    // What the operator changes says so where its origin was.
    for (const auto& [key, editor] : m_fields) {
        // The slot keeps its own copy of the key, as it runs long after this loop has ended.
        const auto changed = [this, key = key] { ShowOrigin(key); };
        if (editor == m_tls)
            connect(m_tls, &QCheckBox::toggled, this, changed);
        else if (auto* box = qobject_cast<QComboBox*>(editor))
            connect(box, &QComboBox::editTextChanged, this, changed);
        else
            connect(static_cast<QLineEdit*>(editor), &QLineEdit::textChanged, this, changed);
    }

    QLabel* note = PlainLabel(TrQ(text::kAdvancedNote));
    note->setWordWrap(true);
    m_status = PlainLabel(QString());
    m_status->setWordWrap(true);
    m_ok = new QPushButton(tr("OK"), this);
    m_ok->setDefault(true);
    auto* cancel = new QPushButton(tr("Cancel"), this);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(m_ok);
    buttons->addWidget(cancel);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(grid);
    layout->addWidget(note);
    layout->addWidget(m_status);
    layout->addLayout(buttons);
    // The window follows the layout's size, so it grows when the status line gets a text, and the
    // operator cannot resize it.
    layout->setSizeConstraint(QLayout::SetFixedSize);

    connect(m_viewCertificate, &QPushButton::clicked, this, &CAdvancedDlg::ViewCertificate);
    connect(m_ok, &QPushButton::clicked, this, &CAdvancedDlg::accept);
    connect(cancel, &QPushButton::clicked, this, &CAdvancedDlg::reject);
}

int CAdvancedDlg::DoModal()
{
    OnInitDialog();
    return exec();
}

void CAdvancedDlg::OnInitDialog()
{
    for (const AdvancedField& field : kAdvancedFields) {
        const QString shown = Qs(m_pDraft->Shown(field.key));
        QWidget* editor = m_fields.at(field.key);
        if (editor == m_tls)
            m_tls->setChecked(shown == QLatin1String("on"));
        else if (auto* box = qobject_cast<QComboBox*>(editor))
            box->setEditText(shown);
        else
            static_cast<QLineEdit*>(editor)->setText(shown);
        // Needed besides the change signals: setting a field to what it already holds, such as an
        // empty text at the start, sends none, and the origin would stay blank.
        ShowOrigin(field.key);
    }
    m_viewCertificate->setEnabled(static_cast<bool>(m_look));
    m_status->setText(m_pDraft->inForce ? QString() : TrQ(text::kServiceNotRunning));
    m_fields.at(kAdvancedFields.front().key)->setFocus(Qt::OtherFocusReason);
}

std::string CAdvancedDlg::Entry(const std::string& key) const
{
    QWidget* editor = m_fields.at(key);
    if (editor == m_tls) {
        // A box left as it was says what it showed, which may be nothing known.
        const std::string shown = m_pDraft->Shown(key);
        // With nothing known, an unticked box gives the empty text and a ticked one "on". With
        // "on" shown, unticking gives "off". Without this, opening the dialog and pressing OK
        // would turn an unknown value into a change to "off".
        return m_tls->isChecked() == (shown == "on") ? shown : m_tls->isChecked() ? "on" : "off";
    }
    if (auto* box = qobject_cast<QComboBox*>(editor))
        return box->currentText().toStdString();
    return static_cast<QLineEdit*>(editor)->text().toStdString();
}

std::map<std::string, std::string> CAdvancedDlg::Entries() const
{
    std::map<std::string, std::string> entries;
    for (const auto& [key, editor] : m_fields)
        entries[key] = Entry(key);
    return entries;
}

void CAdvancedDlg::ShowOrigin(const std::string& key)
{
    // Typing the shown value again brings its origin back. If that value is itself an unsaved
    // change from before, the draft's Origin says so.
    m_origins.at(key)->setText(Entry(key) == m_pDraft->Shown(key) ? Qs(m_pDraft->Origin(key)) : TrQ(text::kOriginUnsaved));
}

QWidget* CAdvancedDlg::Field(const std::string& key) const
{
    const auto found = m_fields.find(key);
    return found == m_fields.end() ? nullptr : found->second;
}

QLabel* CAdvancedDlg::Origin(const std::string& key) const
{
    const auto found = m_origins.find(key);
    return found == m_origins.end() ? nullptr : found->second;
}

void CAdvancedDlg::accept()
{
    // A refusal keeps the dialog open with the entries as typed; the draft is untouched, so OK can
    // be pressed again after a correction.
    if (const auto refused = ApplyAdvancedEntries(Entries(), *m_pDraft)) {
        ShowRefusal(*refused);
        return;
    }
    QDialog::accept();
}

// Serves both OK and the certificate look. The key must be one of kAdvancedFields, because at()
// throws for others.
void CAdvancedDlg::ShowRefusal(const SettingRefusal& refusal)
{
    m_showMessage(this, Qs(lumo::Worded(refusal.reason)));
    m_fields.at(refusal.key)->setFocus(Qt::OtherFocusReason);
}

void CAdvancedDlg::ViewCertificate()
{
    std::uint32_t address = 0;
    int serialPort = 0;
    if (const char* wrong = m_device(address, serialPort)) {
        m_showMessage(this, TrQ(wrong));
        return;
    }
    lumo::TlsOptions tls;
    if (const auto refused = TlsOptionsOf(Entries(), tls)) {
        ShowRefusal(*refused);
        return;
    }
    // Allows one look at a time; OnCertificate enables the button again whether or not a
    // certificate was seen.
    m_viewCertificate->setEnabled(false);
    m_status->setText(TrQ(text::kCertificateLooking));
    // The handshake may take its whole time-out: the window goes on meanwhile.
    auto* watcher = new QFutureWatcher<Looked>(this);
    // The dialog is both the watcher's parent and the receiver, so nothing is called once it is
    // gone. The watcher is deleted later because this runs inside its own signal.
    connect(watcher, &QFutureWatcher<Looked>::finished, this, [this, watcher] {
        const Looked looked = watcher->result();
        watcher->deleteLater();
        OnCertificate(looked.seen, looked.error);
    });
    // Set after the connection, so that a look that ends at once is not missed. The lambda copies
    // what it needs and does not capture the dialog: the worker must not touch widgets, and the
    // dialog may close before it is done.
    watcher->setFuture(QtConcurrent::run([look = m_look, address, serialPort, tls] {
        Looked looked;
        looked.seen = look(address, serialPort, tls, looked.error);
        return looked;
    }));
}

void CAdvancedDlg::OnCertificate(const std::optional<CertificateSeen>& seen, const std::string& error)
{
    m_viewCertificate->setEnabled(true);
    m_status->clear();
    if (!seen) {
        m_showMessage(this, Qs(Substitute(Tr(text::kCertificateNotSeen), {error})));
        return;
    }
    const QString shown = Qs(CertificateText(*seen));
    lumo::PortOptions entered;
    // The pins are read afresh, as the field could be edited while the look ran. Only a ticked TLS
    // box together with a readable entry that holds the seen pin skips the question; a matching
    // pin with TLS off still asks.
    const std::string pins(lumo::TrimSpace(m_pins->text().toStdString()));
    const auto read = lumo::ParsePortField("tls_pin", pins, entered);
    const std::vector<std::string>& trusted = entered.tls.pins;
    if (m_tls->isChecked() && read && read->Empty() &&
        std::find(trusted.begin(), trusted.end(), seen->pin) != trusted.end()) {
        m_showMessage(this, shown + QStringLiteral("\n\n") + TrQ(text::kKeyAlreadyTrusted));
        return;
    }
    if (!m_ask(this, shown + QStringLiteral("\n\n") + TrQ(text::kTrustQuestion)))
        return;
    m_tls->setChecked(true);
    // Replaces the whole entry, including pins typed before. The change signals of both fields
    // then update their origin texts.
    m_pins->setText(Qs(seen->pin));
    m_status->setText(TrQ(text::kPinFilledIn));
}

}  // namespace mavo
