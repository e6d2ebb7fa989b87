#pragma once
// The program's message boxes: a fixed text, captioned with the application title, and OK,
// or Yes and No for a question.

#include <QString>

#include <functional>

class QWidget;

namespace mavo {

// Tests put their own in place of the real box, so no test waits for a person.
using MessageBoxFunction = std::function<void(QWidget* parent, const QString& text)>;

using QuestionFunction = std::function<bool(QWidget* parent, const QString& text)>;

void ShowAppMessageBox(QWidget* parent, const QString& text);
// Yes and No; true for Yes.
bool AskAppQuestion(QWidget* parent, const QString& text);
// The same with No the default, for a question that a hasty Enter must not answer Yes to.
bool AskAppCautiousQuestion(QWidget* parent, const QString& text);

}  // namespace mavo
