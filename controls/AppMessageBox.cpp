#include "controls/AppMessageBox.h"

#include "res/Strings.h"

#include <QMessageBox>

namespace mavo {

void ShowAppMessageBox(QWidget* parent, const QString& text)
{
    QMessageBox box(QMessageBox::Information, QString::fromUtf8(text::kAppTitle), text, QMessageBox::Ok, parent);
    box.setTextFormat(Qt::PlainText);
    box.exec();
}

}  // namespace mavo
