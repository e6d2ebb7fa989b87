#pragma once
// What a screen reader hears of a combo box: on Linux, Qt names a combo box by its current
// value and leaves its label to a relation that not every reader follows. A combo box given
// an accessible name is read by that name instead, with its text as its value. Its children
// stay those Qt's own combo box interface gives: the list of choices, then the text field.

#include <QAccessibleWidget>

class QComboBox;

namespace mavo {

class ComboBoxAccessible : public QAccessibleWidget {
public:
    explicit ComboBoxAccessible(QComboBox* comboBox);

    // Makes every named combo box of the program read so; call once, before any is shown.
    static void Install();

    QString text(QAccessible::Text kind) const override;
    int childCount() const override;
    QAccessibleInterface* child(int index) const override;
    int indexOfChild(const QAccessibleInterface* child) const override;
    QStringList actionNames() const override;
    void doAction(const QString& actionName) override;

private:
    QComboBox* ComboBox() const;
    // The list first, the text field of an editable box second.
    QList<QWidget*> Parts() const;
};

}  // namespace mavo
