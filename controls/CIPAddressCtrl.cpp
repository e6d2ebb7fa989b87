/*
 * Makes four line edits behave as one address box. Key presses reach eventFilter before the field
 * sees them, which is where dots, spaces and moves across a field's edge are handled; digits go on
 * to the field, and OnFieldEdited then caps the value and moves on when the field is full. The
 * address itself is not stored: the fields' texts are the only state, packed and unpacked on
 * request.
 */
#include "controls/CIPAddressCtrl.h"

#include "common/Utf8.h"
#include "res/Strings.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPainter>
#include <QRegularExpressionValidator>

namespace mavo {
namespace {

// Index of the last field, and also the number of dots, since one follows each field but the last.
constexpr int kLastField = 3;

}  // namespace

CIPAddressCtrl::CIPAddressCtrl(QWidget* parent) : QFrame(parent)
{
    // Looks like one edit box: a sunken frame on the base colour holding four bare fields.
    setFrameStyle(QFrame::StyledPanel | QFrame::Sunken);
    setAutoFillBackground(true);
    setBackgroundRole(QPalette::Base);
    setFocusPolicy(Qt::StrongFocus);

    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(2, 0, 2, 0);
    layout->setSpacing(0);
    // Limits length and characters but not the value: 256 to 999 still pass here and are capped in
    // OnFieldEdited. One validator serves all four fields and is owned by the control.
    auto* digits = new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]{0,3}")), this);
    for (int i = 0; i <= kLastField; ++i) {
        auto* field = new QLineEdit(this);
        field->setFrame(false);
        field->setAlignment(Qt::AlignCenter);
        field->setValidator(digits);
        field->setMaxLength(3);
        field->setAccessibleName(TrQ(text::kAddressFieldName).arg(i + 1));
        // Tab leaves the control; inside it the keys below move between fields.
        field->setFocusPolicy(Qt::ClickFocus);
        field->installEventFilter(this);
        // textEdited fires for the user's edits only, not for setText, so SetAddress doesn't move
        // the focus and the cap in OnFieldEdited doesn't call itself again.
        connect(field, &QLineEdit::textEdited, this, [this, i] { OnFieldEdited(i); });
        m_fields[static_cast<std::size_t>(i)] = field;
        layout->addWidget(field, 1);
        // Room for the dot, which is painted, not a widget: a screen reader reads the four
        // fields and nothing between them.
        if (i < kLastField)
            layout->addSpacing(fontMetrics().horizontalAdvance(QLatin1Char('.')) + 2);
    }
    // Focus given to the control, by Tab or by code, lands in the first field.
    setFocusProxy(m_fields[0]);
}

int CIPAddressCtrl::GetAddress(std::uint32_t& address) const
{
    int filled = 0;
    address = 0;
    for (const QLineEdit* field : m_fields) {
        // Shifts for blank fields too, so the others keep their place: 192, blank, blank, 1 gives
        // 0xC0000001 and the answer 2.
        address <<= 8;
        if (!field->text().isEmpty()) {
            // The cap matters for text set through Field(), which doesn't pass through
            // OnFieldEdited.
            address |= static_cast<std::uint32_t>(std::min(field->text().toInt(), 255));
            ++filled;
        }
    }
    return filled;
}

void CIPAddressCtrl::SetAddress(std::uint32_t address)
{
    // Field 0 is shifted by 24 bits and field 3 by none, so 0xC0A80001 shows as 192, 168, 0, 1.
    for (int i = 0; i <= kLastField; ++i)
        m_fields[static_cast<std::size_t>(i)]->setText(QString::number((address >> (8 * (kLastField - i))) & 0xFFu));
}

void CIPAddressCtrl::ClearAddress()
{
    for (QLineEdit* field : m_fields)
        field->clear();
}

bool CIPAddressCtrl::IsBlank() const
{
    return std::all_of(m_fields.begin(), m_fields.end(), [](const QLineEdit* f) { return f->text().isEmpty(); });
}

int CIPAddressCtrl::IndexOf(QObject* field) const
{
    for (int i = 0; i <= kLastField; ++i)
        if (m_fields[static_cast<std::size_t>(i)] == field)
            return i;
    return -1;
}

// Selecting all lets the next digit replace the old content; otherwise the cursor goes to the end,
// ready to delete backwards.
void CIPAddressCtrl::FocusField(int index, bool selectAll)
{
    QLineEdit* field = m_fields[static_cast<std::size_t>(index)];
    field->setFocus(Qt::OtherFocusReason);
    if (selectAll)
        field->selectAll();
    else
        field->setCursorPosition(static_cast<int>(field->text().size()));
}

void CIPAddressCtrl::OnFieldEdited(int index)
{
    QLineEdit* field = m_fields[static_cast<std::size_t>(index)];
    // Typing 300 leaves 255. setText puts the cursor at the end, so the check below still sees a
    // full field and moves on.
    if (field->text().toInt() > 255)
        field->setText(QStringLiteral("255"));
    // A third digit completes the field.
    if (field->text().size() == 3 && field->cursorPosition() == 3 && index < kLastField)
        FocusField(index + 1, true);
}

void CIPAddressCtrl::paintEvent(QPaintEvent* event)
{
    QFrame::paintEvent(event);
    QPainter painter(this);
    painter.setPen(palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::Text));
    for (std::size_t i = 0; i < kLastField; ++i) {
        const QRect left = m_fields[i]->geometry();
        const QRect right = m_fields[i + 1]->geometry();
        // QRect's right() is the last column inside the rectangle, so one pixel is added and taken
        // off to cover exactly the gap between two fields. Taking the geometry at paint time keeps
        // the dots in place after a resize.
        painter.drawText(QRect(QPoint(left.right() + 1, left.top()), QPoint(right.left() - 1, left.bottom())),
                         Qt::AlignCenter, QStringLiteral("."));
    }
}

bool CIPAddressCtrl::eventFilter(QObject* watched, QEvent* event)
{
    const int index = IndexOf(watched);
    if (index < 0 || event->type() != QEvent::KeyPress)
        return QFrame::eventFilter(watched, event);

    const auto* key = static_cast<QKeyEvent*>(event);
    const QLineEdit* field = m_fields[static_cast<std::size_t>(index)];
    // A selection rules out both edges, so Backspace first deletes the selected digits and an
    // arrow first drops the selection, within the field.
    const bool atStart = field->cursorPosition() == 0 && !field->hasSelectedText();
    const bool atEnd = field->cursorPosition() == field->text().size() && !field->hasSelectedText();
    switch (key->key()) {
    case Qt::Key_Period:
    case Qt::Key_Space:
        // A dot after some digits moves on; it never goes into a field.
        if (!field->text().isEmpty() && index < kLastField)
            FocusField(index + 1, true);
        // Swallowed even when the field is blank or the last one, where the focus stays put; two
        // dots in a row therefore don't skip a field.
        return true;
    case Qt::Key_Backspace:
    case Qt::Key_Left:
        if (atStart && index > 0) {
            // This key press only moves; it takes another Backspace to delete the previous field's
            // last digit.
            FocusField(index - 1, false);
            return true;
        }
        break;
    case Qt::Key_Right:
        if (atEnd && index < kLastField) {
            // Not FocusField, which would select the text or go to its end: moving right has to
            // enter the next field before its first digit.
            m_fields[static_cast<std::size_t>(index + 1)]->setFocus(Qt::OtherFocusReason);
            m_fields[static_cast<std::size_t>(index + 1)]->setCursorPosition(0);
            return true;
        }
        break;
    default:
        break;
    }
    return QFrame::eventFilter(watched, event);
}

}  // namespace mavo
