/*
 * Builds each box on the stack and runs it modally, so the caller waits until it is closed.
 */
#include "controls/AppMessageBox.h"

#include "res/Strings.h"

#include <QMessageBox>

namespace mavo {

void ShowAppMessageBox(QWidget* parent, const QString& text)
{
    QMessageBox box(QMessageBox::Information, QString::fromUtf8(text::kAppTitle), text, QMessageBox::Ok, parent);
    // Otherwise Qt guesses the format and would render a text resembling HTML as markup.
    box.setTextFormat(Qt::PlainText);
    box.exec();
}

bool AskAppQuestion(QWidget* parent, const QString& text)
{
    QMessageBox box(QMessageBox::Question, QString::fromUtf8(text::kAppTitle), text,
                    QMessageBox::Yes | QMessageBox::No, parent);
    box.setTextFormat(Qt::PlainText);
    return box.exec() == QMessageBox::Yes;
}

}  // namespace mavo
