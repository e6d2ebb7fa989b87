/*
 * Shows modal boxes under the application's title and waits for the answer; both questions share
 * one helper and differ only in the default button.
 */
#include "controls/AppMessageBox.h"

#include "res/Strings.h"

#include <QMessageBox>

namespace mavo {

void ShowAppMessageBox(QWidget* parent, const QString& text)
{
    QMessageBox box(QMessageBox::Information, QString::fromUtf8(text::kAppTitle), text, QMessageBox::Ok, parent);
    // Otherwise Qt guesses the format, and a text that looks like markup would be rendered.
    box.setTextFormat(Qt::PlainText);
    box.exec();
}

namespace {

bool Ask(QWidget* parent, const QString& text, QMessageBox::StandardButton byDefault)
{
    QMessageBox box(QMessageBox::Question, QString::fromUtf8(text::kAppTitle), text,
                    QMessageBox::Yes | QMessageBox::No, parent);
    box.setTextFormat(Qt::PlainText);
    box.setDefaultButton(byDefault);
    // Escape picks No here, so dismissing the box answers false.
    return box.exec() == QMessageBox::Yes;
}

}  // namespace

bool AskAppQuestion(QWidget* parent, const QString& text)
{
    return Ask(parent, text, QMessageBox::Yes);
}

bool AskAppCautiousQuestion(QWidget* parent, const QString& text)
{
    return Ask(parent, text, QMessageBox::No);
}

}  // namespace mavo
