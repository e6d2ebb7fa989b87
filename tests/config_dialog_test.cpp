#include "controls/CIPAddressCtrl.h"
#include "ports/CConfigDlg.h"
#include "ports/PortTable.h"

#include <QAccessible>
#include <QApplication>
#include <QComboBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <cstring>
#include <functional>

namespace mavo {
namespace {

// Runs the dialog modally; `operate` acts as the operator once it is up. A dialog the
// operator left open is cancelled, so a failed check never leaves the test waiting.
int RunModal(CConfigDlg& dialog, const std::function<void()>& operate)
{
    auto* poll = new QTimer(&dialog);
    QObject::connect(poll, &QTimer::timeout, [&dialog, poll, operate] {
        if (QApplication::activeModalWidget() != &dialog)
            return;
        poll->stop();
        QVERIFY(QTest::qWaitForWindowActive(&dialog));
        operate();
        if (dialog.isVisible())
            dialog.reject();
    });
    poll->start(10);
    return dialog.DoModal();
}

SPortRecord Record(std::int32_t state, std::int32_t com = 7)
{
    SPortRecord record;
    record.nState = state;
    record.nCom = com;
    if (state == PORT_MAPPED || state == PORT_DELETED) {
        record.dwIp = 0xC0A8010Au;
        record.nDevicePort = 2;
        record.nNotifyMode = 2;
        record.nKeepAlive = 60;
    }
    return record;
}

// Text arriving as an input method commits it: one key event carrying the whole text.
void TypeText(QWidget* widget, const QString& text)
{
    QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, text);
    QApplication::sendEvent(widget, &press);
}

QString ShownAddress(const CConfigDlg& dialog)
{
    std::uint32_t address = 0;
    const int filled = dialog.Address()->GetAddress(address);
    return QStringLiteral("%1 fields, %2").arg(filled).arg(address, 8, 16, QChar(u'0'));
}

}  // namespace

class ConfigDialogTest : public QObject {
    Q_OBJECT

private slots:
    void defaultsForARecordWithoutMapping_data();
    void defaultsForARecordWithoutMapping();
    void showsAndKeepsAMapping();
    void eachCheckHasItsMessage();
    void cancelAfterARefusedCheckLeavesTheRecordAsItWas();
    void whatAScreenReaderHears();
};

void ConfigDialogTest::defaultsForARecordWithoutMapping_data()
{
    QTest::addColumn<int>("state");
    QTest::newRow("free") << int(PORT_FREE);
    QTest::newRow("taken by the system") << int(PORT_SYSTEM);
    QTest::newRow("deleted") << int(PORT_DELETED);
}

void ConfigDialogTest::defaultsForARecordWithoutMapping()
{
    QFETCH(int, state);
    SPortRecord record = Record(state, 12);
    QWidget window;
    window.show();
    SettingsDraft settings;
    CConfigDlg dialog(&record, &settings, &window);
    QStringList messages;
    dialog.SetMessageBoxFunction([&](QWidget*, const QString& text) { messages << text; });
    const int answer = RunModal(dialog, [&] {
        QCOMPARE(dialog.windowTitle(), QStringLiteral("串口设置"));
        QCOMPARE(dialog.PortName()->text(), QStringLiteral("COM12"));
        QVERIFY(!dialog.PortName()->isEnabled());
        QCOMPARE(ShownAddress(dialog), QStringLiteral("4 fields, 00000000"));
        QCOMPARE(dialog.DevicePort()->text(), QStringLiteral("1"));
        QCOMPARE(dialog.NotifyMode()->currentText(), QStringLiteral("及时发送"));
        QCOMPARE(dialog.NotifyMode()->count(), 3);
        QCOMPARE(dialog.NotifyMode()->itemText(0), QStringLiteral("不发送"));
        QCOMPARE(dialog.NotifyMode()->itemText(2), QStringLiteral("周期发送"));
        QCOMPARE(dialog.KeepAlive()->text(), QStringLiteral("30"));
        QVERIFY(dialog.Address()->isAncestorOf(QApplication::focusWidget()));
        dialog.OkButton()->click();
    });
    QCOMPARE(answer, int(QDialog::Accepted));
    QVERIFY(messages.isEmpty());
    QCOMPARE(record.nState, PORT_CHANGED);
    QCOMPARE(record.dwIp, 0u);
    QCOMPARE(record.nDevicePort, 1);
    QCOMPARE(record.nNotifyMode, 1);
    QCOMPARE(record.nKeepAlive, 30);
    QCOMPARE(record.nCom, 12);
}

void ConfigDialogTest::showsAndKeepsAMapping()
{
    SPortRecord record = Record(PORT_MAPPED);
    SettingsDraft settings;
    CConfigDlg dialog(&record, &settings, nullptr);
    const int answer = RunModal(dialog, [&] {
        QCOMPARE(ShownAddress(dialog), QStringLiteral("4 fields, c0a8010a"));
        QCOMPARE(dialog.DevicePort()->text(), QStringLiteral("2"));
        QCOMPARE(dialog.NotifyMode()->currentText(), QStringLiteral("周期发送"));
        QCOMPARE(dialog.KeepAlive()->text(), QStringLiteral("60"));
        dialog.OkButton()->click();
    });
    QCOMPARE(answer, int(QDialog::Accepted));
    QCOMPARE(record.nState, PORT_CHANGED);
    QCOMPARE(record.dwIp, 0xC0A8010Au);
    QCOMPARE(record.nNotifyMode, 2);

    // A mode the dialog has no text for selects nothing until the operator picks one.
    record.nNotifyMode = 5;
    QStringList messages;
    dialog.SetMessageBoxFunction([&](QWidget*, const QString& text) { messages << text; });
    const int second = RunModal(dialog, [&] {
        QCOMPARE(dialog.SelectedMode(), -1);
        dialog.OkButton()->click();
        QCOMPARE(messages, QStringList{"状态通知不正确"});
        dialog.NotifyMode()->setFocus();
        QTest::keyClick(dialog.NotifyMode(), Qt::Key_Down);
        QCOMPARE(dialog.SelectedMode(), 0);
        dialog.OkButton()->click();
    });
    QCOMPARE(second, int(QDialog::Accepted));
    QCOMPARE(record.nNotifyMode, 0);
}

void ConfigDialogTest::eachCheckHasItsMessage()
{
    const struct {
        const char* what;
        std::function<void(CConfigDlg&)> enter;
        const char* message;
    } cases[] = {
        {"blank address", [](CConfigDlg& d) { d.Address()->ClearAddress(); }, "IP地址不正确"},
        {"one field empty", [](CConfigDlg& d) { d.Address()->Field(2)->clear(); }, "IP地址不正确"},
        {"serial port abc", [](CConfigDlg& d) { d.DevicePort()->setText("abc"); }, "串口号不正确"},
        {"serial port 2147483648", [](CConfigDlg& d) { d.DevicePort()->setText("2147483648"); }, "串口号不正确"},
        {"mode typed, even as an item's text",
         [](CConfigDlg& d) {
             d.NotifyMode()->lineEdit()->selectAll();
             TypeText(d.NotifyMode()->lineEdit(), QStringLiteral("不发送"));
         },
         "状态通知不正确"},
        {"mode typed, then Enter",
         [](CConfigDlg& d) {
             d.NotifyMode()->lineEdit()->selectAll();
             TypeText(d.NotifyMode()->lineEdit(), QStringLiteral("周期发送"));
             QTest::keyClick(d.NotifyMode()->lineEdit(), Qt::Key_Return);
         },
         "状态通知不正确"},
        {"keep-alive 0", [](CConfigDlg& d) { d.KeepAlive()->setText("0"); }, "保活时间不正确"},
    };
    for (const auto& c : cases) {
        SPortRecord record = Record(PORT_MAPPED);
        SettingsDraft settings;
        CConfigDlg dialog(&record, &settings, nullptr);
        QStringList messages;
        dialog.SetMessageBoxFunction([&](QWidget*, const QString& text) { messages << text; });
        const int answer = RunModal(dialog, [&] {
            c.enter(dialog);
            if (messages.isEmpty())
                dialog.OkButton()->click();
            QVERIFY2(dialog.isVisible(), c.what);
        });
        QCOMPARE(answer, int(QDialog::Rejected));
        QCOMPARE(messages, QStringList{QString::fromUtf8(c.message)});
    }
}

void ConfigDialogTest::cancelAfterARefusedCheckLeavesTheRecordAsItWas()
{
    SPortRecord record = Record(PORT_MAPPED);
    const SPortRecord before = record;
    SettingsDraft settings;
    CConfigDlg dialog(&record, &settings, nullptr);
    QStringList messages;
    dialog.SetMessageBoxFunction([&](QWidget*, const QString& text) { messages << text; });
    const int answer = RunModal(dialog, [&] {
        dialog.Address()->SetAddress(0x0A000009u);
        dialog.DevicePort()->setText("5");
        dialog.NotifyMode()->setFocus();
        QTest::keyClick(dialog.NotifyMode(), Qt::Key_Up);
        dialog.KeepAlive()->setText("0");
        dialog.OkButton()->click();
        QCOMPARE(messages, QStringList{"保活时间不正确"});
        QTest::keyClick(&dialog, Qt::Key_Escape);
    });
    QCOMPARE(answer, int(QDialog::Rejected));
    QVERIFY2(std::memcmp(&record, &before, sizeof record) == 0, "the record is exactly as it was");
}

void ConfigDialogTest::whatAScreenReaderHears()
{
    SPortRecord record = Record(PORT_MAPPED);
    SettingsDraft settings;
    CConfigDlg dialog(&record, &settings, nullptr);
    RunModal(dialog, [&] {
        // The mode box and its text field by their label, the mode as the box's value.
        QAccessibleInterface* mode = QAccessible::queryAccessibleInterface(dialog.NotifyMode());
        QCOMPARE(mode->text(QAccessible::Name), QStringLiteral("通知模式"));
        QCOMPARE(mode->text(QAccessible::Value), QStringLiteral("周期发送"));
        QCOMPARE(mode->role(), QAccessible::ComboBox);
        QAccessibleInterface* field = QAccessible::queryAccessibleInterface(dialog.NotifyMode()->lineEdit());
        QCOMPARE(field->text(QAccessible::Name), QStringLiteral("通知模式"));
        // Opened, the box offers its choices: the list and its items, then the field.
        mode->actionInterface()->doAction(QAccessibleActionInterface::showMenuAction());
        QCOMPARE(mode->childCount(), 2);
        QAccessibleInterface* list = mode->child(0);
        QVERIFY(list);
        QCOMPARE(list->role(), QAccessible::List);
        QVERIFY(!list->state().invisible);
        QStringList choices;
        for (int i = 0; i < list->childCount(); ++i)
            choices << list->child(i)->text(QAccessible::Name);
        QCOMPARE(choices, (QStringList{"不发送", "及时发送", "周期发送"}));
        QCOMPARE(mode->child(1), field);
        QCOMPARE(mode->indexOfChild(list), 0);
        QCOMPARE(mode->indexOfChild(field), 1);
        dialog.NotifyMode()->hidePopup();
        // The address: its four fields and nothing between them.
        QAccessibleInterface* address = QAccessible::queryAccessibleInterface(dialog.Address());
        QStringList parts;
        for (int i = 0; i < address->childCount(); ++i)
            parts << address->child(i)->text(QAccessible::Name);
        QCOMPARE(parts, (QStringList{"IP地址第1段", "IP地址第2段", "IP地址第3段", "IP地址第4段"}));
        dialog.reject();
    });
}

}  // namespace mavo

QTEST_MAIN(mavo::ConfigDialogTest)
#include "config_dialog_test.moc"
