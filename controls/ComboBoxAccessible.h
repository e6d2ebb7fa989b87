#pragma once
// What a screen reader hears of a combo box: on Linux, Qt names a combo box by its current
// value and leaves its label to a relation that not every reader follows. A combo box given
// an accessible name is read by that name instead, with its text as its value.

#include <QAccessibleWidget>

class QComboBox;

namespace mavo {

class ComboBoxAccessible : public QAccessibleWidget {
public:
    explicit ComboBoxAccessible(QComboBox* comboBox);

    // Makes every named combo box of the program read so; call once, before any is shown.
    static void Install();

    QString text(QAccessible::Text kind) const override;
    QStringList actionNames() const override;
    void doAction(const QString& actionName) override;

private:
    QComboBox* ComboBox() const;
};

}  // namespace mavo
