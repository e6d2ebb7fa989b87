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

}  // namespace mavo
