/*
 * Reads a named combo box to assistive tools as its name, with its text as the value. Once
 * installed, the factory is asked by Qt for an interface and returns null for objects it does not
 * handle, which leaves them to Qt's own handling. Child count, lookup and index all go through one
 * list of parts built afresh on each call, so they agree on the order even after the box becomes
 * editable.
 */
#include "controls/ComboBoxAccessible.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QLineEdit>

#include <utility>

namespace mavo {
namespace {

QAccessibleInterface* NamedComboBoxFactory(const QString& className, QObject* object)
{
    auto* comboBox = qobject_cast<QComboBox*>(object);
    // Qt keeps the interface it gets for an object, so the accessible name must be set before the
    // box is first queried.
    if (className != QLatin1String("QComboBox") || !comboBox || comboBox->accessibleName().isEmpty())
        return nullptr;
    return new ComboBoxAccessible(comboBox);
}

}  // namespace

ComboBoxAccessible::ComboBoxAccessible(QComboBox* comboBox) : QAccessibleWidget(comboBox, QAccessible::ComboBox) {}

void ComboBoxAccessible::Install()
{
    static bool installed = false;
    // The exchange returns the old flag, so a repeated call adds no second factory.
    if (!std::exchange(installed, true))
        QAccessible::installFactory(NamedComboBoxFactory);
}

QComboBox* ComboBoxAccessible::ComboBox() const
{
    return static_cast<QComboBox*>(widget());
}

QList<QWidget*> ComboBoxAccessible::Parts() const
{
    QList<QWidget*> parts{ComboBox()->view()};
    if (ComboBox()->isEditable())
        parts << ComboBox()->lineEdit();
    return parts;
}

int ComboBoxAccessible::childCount() const
{
    return static_cast<int>(Parts().size());
}

QAccessibleInterface* ComboBoxAccessible::child(int index) const
{
    const QList<QWidget*> parts = Parts();
    return index >= 0 && index < parts.size() ? QAccessible::queryAccessibleInterface(parts[index]) : nullptr;
}

int ComboBoxAccessible::indexOfChild(const QAccessibleInterface* child) const
{
    // An object that is no widget casts to null, which is not among the parts, and so gives -1 as
    // well.
    return child ? static_cast<int>(Parts().indexOf(qobject_cast<QWidget*>(child->object()))) : -1;
}

QString ComboBoxAccessible::text(QAccessible::Text kind) const
{
    switch (kind) {
    case QAccessible::Name:
        return ComboBox()->accessibleName();
    case QAccessible::Value:
        return ComboBox()->isEditable() ? ComboBox()->lineEdit()->text() : ComboBox()->currentText();
    default:
        return QAccessibleWidget::text(kind);
    }
}

QStringList ComboBoxAccessible::actionNames() const
{
    return QStringList{showMenuAction()} + QAccessibleWidget::actionNames();
}

void ComboBoxAccessible::doAction(const QString& actionName)
{
    if (actionName == showMenuAction())
        ComboBox()->showPopup();
    else
        QAccessibleWidget::doAction(actionName);
}

}  // namespace mavo
