/*
 * Checks how an IPv4 address is typed and shown, first in the four-field control alone, then in
 * the dialog around it. Keys go to whichever widget has the focus, so a window is shown, and
 * waited for until active, before typing starts. The dialog runs modally, answered by a timer
 * queued beforehand, and then modelessly as a mere display of an address.
 */
#include "controls/CIPAddressCtrl.h"
#include "scan/CChangeIpDlg.h"

#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>

namespace mavo {
namespace {

// Types into whichever widget has the focus at each key, as a person would.
void Type(const QString& keys)
{
    for (QChar key : keys)
        QTest::keyClick(QApplication::focusWidget(), key.toLatin1());
}

}  // namespace

class ChangeIpDialogTest : public QObject {
    Q_OBJECT

private slots:
    void addressControlKeyboard();
    void entryModeRefusesIncompleteAddresses();
    void progressModeIsReadOnly();
};

void ChangeIpDialogTest::addressControlKeyboard()
{
    QWidget window;
    auto* control = new CIPAddressCtrl(&window);
    auto* next = new QLineEdit(&window);
    next->move(0, 40);
    window.show();
    QVERIFY(QTest::qWaitForWindowActive(&window));
    std::uint32_t address = 1;

    QVERIFY(control->IsBlank());
    QCOMPARE(control->GetAddress(address), 0);
    control->setFocus();
    // After 192 the focus has already moved on, so the dot that follows lands in an empty field
    // and is ignored; after the single 1 it is the dot that moves on. The first field is the high
    // byte: 192 is C0, 168 is A8.
    Type("192.168.1.5");
    QCOMPARE(control->GetAddress(address), 4);
    QCOMPARE(address, 0xC0A80105u);

    // Three digits move on by themselves; a dot in an empty field goes nowhere.
    control->ClearAddress();
    control->setFocus();
    Type("10.");
    Type(".");
    // 200 fills field 1 and moves on, 300 becomes 255 in field 2 and moves on again. Field 3 then
    // has the focus but is empty, so GetAddress counts three filled fields.
    Type("200300");
    QCOMPARE(control->Field(0)->text(), QStringLiteral("10"));
    QCOMPARE(control->Field(1)->text(), QStringLiteral("200"));
    QCOMPARE(control->Field(2)->text(), QStringLiteral("255"));  // a field holds 0 to 255
    QCOMPARE(control->GetAddress(address), 3);
    QVERIFY(!control->IsBlank());

    // Backspace at the start of a field goes back into the one before.
    QVERIFY(control->Field(3)->hasFocus());
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backspace);
    QVERIFY(control->Field(2)->hasFocus());
    // The first Backspace only moved the focus; this one takes the last digit off 255.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backspace);
    QCOMPARE(control->Field(2)->text(), QStringLiteral("25"));

    // Zero is an address, not blankness: all four fields count as filled.
    control->SetAddress(0);
    QCOMPARE(control->GetAddress(address), 4);
    QCOMPARE(address, 0u);

    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QVERIFY2(next->hasFocus(), "Tab leaves the control");
}

void ChangeIpDialogTest::entryModeRefusesIncompleteAddresses()
{
    QWidget mainWindow;
    mainWindow.setGeometry(100, 100, 600, 500);
    mainWindow.show();
    CChangeIpDlg dialog(&mainWindow);
    QStringList messages;
    dialog.SetMessageBoxFunction([&](QWidget*, const QString& text) { messages << text; });
    dialog.SetText(QStringLiteral("修改临时IP"));
    dialog.SetAddress(0);
    dialog.SetMode(CChangeIpDlg::Mode::Entry);

    // A failed QVERIFY returns from the lambda alone, so this flag tells whether the checks ran to
    // their end.
    bool checked = false;
    const auto check = [&] {
        QVERIFY(QTest::qWaitForWindowActive(&dialog));
        QCOMPARE(QApplication::activeModalWidget(), &dialog);
        QVERIFY(dialog.AddressCtrl()->Field(0)->hasFocus());
        // The dialog was given address 0, which entry mode shows as empty fields.
        QVERIFY(dialog.AddressCtrl()->IsBlank());
        QCOMPARE(dialog.ShownText(), QStringLiteral("修改临时IP"));
        QCOMPARE(dialog.windowTitle(), QStringLiteral("修改ip"));
        QVERIFY((dialog.frameGeometry().center() - mainWindow.frameGeometry().center()).manhattanLength() <= 4);

        dialog.OkButton()->click();
        QCOMPARE(messages, QStringList{"IP地址不正确"});
        QVERIFY(dialog.isVisible());
        Type("10.1.2");
        dialog.OkButton()->click();
        QCOMPARE(messages.size(), 2);
        QVERIFY(dialog.isVisible());

        dialog.AddressCtrl()->ClearAddress();
        dialog.AddressCtrl()->setFocus();
        Type("0.0.0.0");
        dialog.OkButton()->click();
        checked = true;
    };
    // DoModal blocks, so the timer is queued first and fires in the dialog's own event loop.
    QTimer::singleShot(0, [&] {
        check();
        if (dialog.isVisible())  // a failed check must not leave the test waiting
            dialog.done(QDialog::Rejected);
    });
    QCOMPARE(dialog.DoModal(), int(QDialog::Accepted));
    QVERIFY(checked);
    QCOMPARE(dialog.GetAddress(), 0u);
    QCOMPARE(messages.size(), 2);

    QTimer::singleShot(0, [&] { dialog.CancelButton()->click(); });
    QCOMPARE(dialog.DoModal(), int(QDialog::Rejected));
}

void ChangeIpDialogTest::progressModeIsReadOnly()
{
    QWidget view;
    view.show();
    CChangeIpDlg dialog(&view);
    dialog.SetText(QStringLiteral("正在设置临时IP..."));
    dialog.SetAddress(0x0A00000Bu);
    dialog.SetMode(CChangeIpDlg::Mode::Progress);
    dialog.OpenModeless();
    QVERIFY(dialog.isVisible());
    QVERIFY(!dialog.isModal());
    QCOMPARE(dialog.ShownText(), QStringLiteral("正在设置临时IP..."));
    std::uint32_t shown = 0;
    QCOMPARE(dialog.AddressCtrl()->GetAddress(shown), 4);
    QCOMPARE(shown, 0x0A00000Bu);
    QVERIFY(!dialog.AddressCtrl()->isEnabled());
    QVERIFY(!dialog.OkButton()->isEnabled() && !dialog.CancelButton()->isEnabled());
    // Escape would reject a plain QDialog; here it must change nothing.
    QTest::keyClick(&dialog, Qt::Key_Escape);
    QVERIFY2(dialog.isVisible(), "the progress window stays until the assignment ends");
    dialog.DestroyModeless();
    QVERIFY(!dialog.isVisible());
}

}  // namespace mavo

QTEST_MAIN(mavo::ChangeIpDialogTest)
#include "change_ip_dialog_test.moc"
