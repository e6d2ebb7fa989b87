#include "controls/ComboBoxAccessible.h"

#include <QComboBox>
#include <QLineEdit>

#include <utility>

namespace mavo {
namespace {

QAccessibleInterface* NamedComboBoxFactory(const QString& className, QObject* object)
{
    auto* comboBox = qobject_cast<QComboBox*>(object);
    if (className != QLatin1String("QComboBox") || !comboBox || comboBox->accessibleName().isEmpty())
        return nullptr;
    return new ComboBoxAccessible(comboBox);
}

}  // namespace

ComboBoxAccessible::ComboBoxAccessible(QComboBox* comboBox) : QAccessibleWidget(comboBox, QAccessible::ComboBox) {}

void ComboBoxAccessible::Install()
{
    static bool installed = false;
    if (!std::exchange(installed, true))
        QAccessible::installFactory(NamedComboBoxFactory);
}

QComboBox* ComboBoxAccessible::ComboBox() const
{
    return static_cast<QComboBox*>(widget());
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
