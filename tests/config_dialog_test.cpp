/*
 * Drives the port settings dialog and the advanced dialog it opens as an operator would, then
 * checks the port record and the settings draft they leave behind. DoModal blocks, so RunModal and
 * OnAdvancedDialog start a polling timer beforehand; the timer finds the modal dialog and runs the
 * test's steps inside its event loop. An SPortRecord and a SettingsDraft are handed to the dialog
 * by pointer, and the tests compare them once it has closed. Message boxes, questions and the look
 * at a device's certificate are replaced by lambdas, so nothing waits for a person or a network.
 */
#include "controls/CIPAddressCtrl.h"
#include "ports/CAdvancedDlg.h"
#include "ports/CConfigDlg.h"
#include "ports/PortTable.h"

#include <QAccessible>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <atomic>
#include <cstring>
#include <functional>

namespace mavo {
namespace {

// Runs the dialog modally; `operate` acts as the operator once it is up. A dialog the
// operator left open is cancelled, so a failed check never leaves the test waiting.
int RunModal(CConfigDlg& dialog, const std::function<void()>& operate)
{
    // The timer has to exist before DoModal, which does not return until the dialog closes. A
    // failing QCOMPARE inside `operate` returns from `operate` alone, so the visibility check
    // after it still runs and cancels the dialog.
    auto* poll = new QTimer(&dialog);
    QObject::connect(poll, &QTimer::timeout, [&dialog, poll, operate] {
        if (QApplication::activeModalWidget() != &dialog)
            return;
        // Stopped before `operate`, because the wait below and an advanced dialog both run event
        // loops of their own, and another tick there would start the steps a second time.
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
    // sendEvent delivers the key synchronously, so the widget has handled the whole text by the
    // time this returns.
    QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, text);
    QApplication::sendEvent(widget, &press);
}

QString ShownAddress(const CConfigDlg& dialog)
{
    std::uint32_t address = 0;
    const int filled = dialog.Address()->GetAddress(address);
    return QStringLiteral("%1 fields, %2").arg(filled).arg(address, 8, 16, QChar(u'0'));
}


// Acts in the advanced dialog once it is up; a dialog left open is cancelled.
void OnAdvancedDialog(QObject* owner, std::function<void(CAdvancedDlg&)> operate)
{
    // Must be called before the advanced dialog opens, as the call that opens it does not return
    // until it closes. The owner keeps the timer alive; ticks that find another modal widget, such
    // as the settings dialog itself, are ignored.
    auto* poll = new QTimer(owner);
    QObject::connect(poll, &QTimer::timeout, [poll, operate] {
        auto* dialog = qobject_cast<CAdvancedDlg*>(QApplication::activeModalWidget());
        if (!dialog)
            return;
        poll->stop();
        // One settings dialog may open the advanced one several times, so each timer goes once it
        // has served. deleteLater is needed because this code runs inside the timer's own signal.
        poll->deleteLater();
        operate(*dialog);
        if (dialog->isVisible())
            dialog->reject();
    });
    poll->start(10);
}

// Opens the advanced dialog from the settings dialog and acts in it.
void InAdvancedDialog(CConfigDlg& dialog, std::function<void(CAdvancedDlg&)> operate)
{
    // Armed first: click() runs the button's handler at once and comes back only after the
    // advanced dialog has closed. Code after this call can therefore rely on its outcome.
    OnAdvancedDialog(&dialog, std::move(operate));
    dialog.AdvancedButton()->click();
}

// Reads combo boxes, check boxes and line edits alike, so a table of expected texts can cover them
// together. A check box gives "on" or "off", the words the settings themselves use.
QString FieldText(const CAdvancedDlg& dialog, const char* key)
{
    QWidget* field = dialog.Field(key);
    if (auto* box = qobject_cast<QComboBox*>(field))
        return box->currentText();
    if (auto* check = qobject_cast<QCheckBox*>(field))
        return check->isChecked() ? QStringLiteral("on") : QStringLiteral("off");
    // Whatever is neither a combo box nor a check box is taken to be a line edit, unchecked. A new
    // kind of field needs its own branch above.
    return static_cast<QLineEdit*>(field)->text();
}

// setEditText puts in text the list does not offer, such as "telnet" for the protocol, which the
// refusal tests depend on. Check boxes are not handled: a key like "tls" must not be passed here,
// and tests set it with setChecked instead.
void Enter(CAdvancedDlg& dialog, const char* key, const QString& text)
{
    QWidget* field = dialog.Field(key);
    if (auto* box = qobject_cast<QComboBox*>(field))
        box->setEditText(text);
    else
        static_cast<QLineEdit*>(field)->setText(text);
}

// As a port service tells COM7's settings: hold from lumod.conf, closing_wait given through it.
SettingsDraft InForce()
{
    // One setting per line as key, value and origin with tabs between them; two tabs in a row mean
    // an empty value. The draft starts with no changes, so whatever a test later finds in
    // `changes` came through the dialogs.
    return {ParseSettingsInForce("protocol\tauto\tdefault\nformat\t\tdefault\nhold\t30000\tlumod.conf\n"
                                 "closing_wait\t7\tservice\nport_kind\t\tdefault\ntls\toff\tdefault\n"
                                 "tls_pin\t\tdefault\ntls_ca\t\tdefault\ntls_name\t\tdefault\n"
                                 "tls_cert\t\tdefault\ntls_key\t\tdefault\n"),
            {}};
}

// The scripted certificate carries this pin, and the tests expect the same text in the tls_pin
// field once the key is trusted.
const char* const kPin = "sha256//B2A9QVl9ooEwpWVtOWeio1ffXzUHjuBEGRtDIIzao4c=";

// A device's certificate as a look finds it, and what the look was asked.
struct ScriptedLook {
    // The markup in the subject must reach the operator as typed characters; the expected texts
    // contain it unaltered. Resetting this optional makes the look fail, with `error` as the
    // reason.
    std::optional<CertificateSeen> seen = CertificateSeen{
        "192.168.1.10:4002", "/CN=rtu <b>7</b>", "/CN=Plant CA", "2026-01-05 08:00:00 UTC", "2036-01-03 08:00:00 UTC",
        kPin, "not trusted: self-signed certificate"};
    std::string error;
    // Atomic so that the count can be read in the test even if the look runs on another thread.
    std::atomic<int> calls = 0;
    std::uint32_t address = 0;
    int serialPort = 0;
    lumo::TlsOptions tls;

    // The returned function holds a pointer to this object, which must therefore stay in place for
    // as long as a look can run. It reads `seen` and `error` when called, so a test can change the
    // outcome between two clicks without setting a new function.
    CertificateLook Look()
    {
        return [this](std::uint32_t at, int port, const lumo::TlsOptions& options, std::string& why) {
            address = at;
            serialPort = port;
            tls = options;
            why = error;
            ++calls;
            return seen;
        };
    }
};

}  // namespace

// Qt Test runs the private slots in the order declared. A slot whose name ends in _data supplies
// rows for the slot of the same name without the ending, which then runs once per row.
class ConfigDialogTest : public QObject {
    Q_OBJECT

private slots:
    void defaultsForARecordWithoutMapping_data();
    void defaultsForARecordWithoutMapping();
    void showsAndKeepsAMapping();
    void eachCheckHasItsMessage();
    void cancelAfterARefusedCheckLeavesTheRecordAsItWas();
    void whatAScreenReaderHears();
    void advancedComesAfterTheTemplatesControls();
    void advancedShowsWhatIsInForceAndWhereFrom();
    void advancedRefusesWhatLumodConfRefuses_data();
    void advancedRefusesWhatLumodConfRefuses();
    void advancedChangesAreKeptOnlyThroughBothOks();
    void viewCertificateRecordsThePinOnlyWhenTrusted();
    void viewCertificateNeedsTheDeviceAndGoodTlsFiles();
};

void ConfigDialogTest::defaultsForARecordWithoutMapping_data()
{
    // The column is int, so the states are converted on the way in and QFETCH reads them back as
    // int; the two types must match exactly or the test aborts.
    QTest::addColumn<int>("state");
    QTest::newRow("free") << int(PORT_FREE);
    QTest::newRow("taken by the system") << int(PORT_SYSTEM);
    QTest::newRow("deleted") << int(PORT_DELETED);
}

// All three states must open with the same defaults. The deleted row is the telling one: its
// record still holds an address, port, mode and keep-alive, and none of them may show. COM12 is
// used instead of Record's usual 7 so that the name shown must come from the record.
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
        // The default address is four fields holding 0, not a blank one. That is why OK accepts it
        // below, while a cleared address is refused.
        QCOMPARE(ShownAddress(dialog), QStringLiteral("4 fields, 00000000"));
        QCOMPARE(dialog.DevicePort()->text(), QStringLiteral("1"));
        QCOMPARE(dialog.NotifyMode()->currentText(), QStringLiteral("及时发送"));
        QCOMPARE(dialog.NotifyMode()->count(), 3);
        QCOMPARE(dialog.NotifyMode()->itemText(0), QStringLiteral("不发送"));
        QCOMPARE(dialog.NotifyMode()->itemText(2), QStringLiteral("周期发送"));
        QCOMPARE(dialog.KeepAlive()->text(), QStringLiteral("30"));
        // The focus sits in one of the address control's inner fields, so the control is checked
        // as its ancestor and not as the focused widget.
        QVERIFY(dialog.Address()->isAncestorOf(QApplication::focusWidget()));
        dialog.OkButton()->click();
    });
    QCOMPARE(answer, int(QDialog::Accepted));
    QVERIFY(messages.isEmpty());
    // OK without any edit still stores the defaults and marks the record as changed. Mode 1 is the
    // index of the item that was shown.
    QCOMPARE(record.nState, PORT_CHANGED);
    QCOMPARE(record.dwIp, 0u);
    QCOMPARE(record.nDevicePort, 1);
    QCOMPARE(record.nNotifyMode, 1);
    QCOMPARE(record.nKeepAlive, 30);
    QCOMPARE(record.nCom, 12);
}

// The same dialog object is run twice. The second run must read the record afresh, as the mode is
// altered in between.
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
        // The record is now PORT_CHANGED, and the dialog shows its own values instead of the
        // defaults: the unknown mode 5 gives no selection, where a default would give 1.
        QCOMPARE(dialog.SelectedMode(), -1);
        dialog.OkButton()->click();
        QCOMPARE(messages, QStringList{"状态通知不正确"});
        dialog.NotifyMode()->setFocus();
        // From no selection, Down moves to the first item, index 0, and that is what the second OK
        // stores. The refused OK before it left the dialog open for this correction.
        QTest::keyClick(dialog.NotifyMode(), Qt::Key_Down);
        QCOMPARE(dialog.SelectedMode(), 0);
        dialog.OkButton()->click();
    });
    QCOMPARE(second, int(QDialog::Accepted));
    QCOMPARE(record.nNotifyMode, 0);
}

void ConfigDialogTest::eachCheckHasItsMessage()
{
    // Each case spoils one field of an otherwise good mapping, so the message can only come from
    // that field's check. 2147483648 is one more than a 32-bit signed integer holds.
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
             // The typed text equals an item's text and must still not count as a choice; a mode
             // is accepted only when picked from the list.
             TypeText(d.NotifyMode()->lineEdit(), QStringLiteral("不发送"));
         },
         "状态通知不正确"},
        {"mode typed, then Enter",
         [](CConfigDlg& d) {
             d.NotifyMode()->lineEdit()->selectAll();
             TypeText(d.NotifyMode()->lineEdit(), QStringLiteral("周期发送"));
             // An editable QComboBox normally takes typed text as a choice on Return. Here the
             // typed mode must stay refused even so.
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
            // Entering may already have brought up the message, as Return can in the case above.
            // OK is clicked only if it has not, because exactly one message is expected.
            c.enter(dialog);
            if (messages.isEmpty())
                dialog.OkButton()->click();
            QVERIFY2(dialog.isVisible(), c.what);
        });
        // Rejected comes from RunModal, which cancels the dialog that the refused check left open.
        QCOMPARE(answer, int(QDialog::Rejected));
        QCOMPARE(messages, QStringList{QString::fromUtf8(c.message)});
    }
}

// Three good changes are entered beside one bad value. A dialog that stored fields while checking
// them would leave some of the good ones in the record, and the comparison at the end would catch
// it.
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
        // Up moves the mode from 2 to 1, so the mode too differs from the record when Escape is
        // pressed.
        QTest::keyClick(dialog.NotifyMode(), Qt::Key_Up);
        dialog.KeepAlive()->setText("0");
        dialog.OkButton()->click();
        QCOMPARE(messages, QStringList{"保活时间不正确"});
        QTest::keyClick(&dialog, Qt::Key_Escape);
    });
    QCOMPARE(answer, int(QDialog::Rejected));
    // Compares the raw bytes of the whole record, so a field added to SPortRecord is covered
    // without a change here. This relies on the record being plain data, with no pointers to
    // content held elsewhere.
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
        // Two children are expected while the popup is open: the list at index 0 and the text
        // field at index 1. The index checks below confirm the same order in the other direction,
        // from child to position.
        QCOMPARE(mode->childCount(), 2);
        QAccessibleInterface* list = mode->child(0);
        QVERIFY(list);
        QCOMPARE(list->role(), QAccessible::List);
        QVERIFY(!list->state().invisible);
        QStringList choices;
        for (int i = 0; i < list->childCount(); ++i)
            choices << list->child(i)->text(QAccessible::Name);
        QCOMPARE(choices, (QStringList{"不发送", "及时发送", "周期发送"}));
        // Comparing pointers works because Qt keeps one accessible interface per object and
        // returns it again on a later query.
        QCOMPARE(mode->child(1), field);
        QCOMPARE(mode->indexOfChild(list), 0);
        QCOMPARE(mode->indexOfChild(field), 1);
        // The popup is a window of its own and is closed before the test goes on to the rest of
        // the dialog.
        dialog.NotifyMode()->hidePopup();
        // The address: its four fields and nothing between them.
        QAccessibleInterface* address = QAccessible::queryAccessibleInterface(dialog.Address());
        QStringList parts;
        for (int i = 0; i < address->childCount(); ++i)
            parts << address->child(i)->text(QAccessible::Name);
        // The exact list also fixes the count: an extra child, such as a separating dot, would add
        // an entry and fail.
        QCOMPARE(parts, (QStringList{"IP地址第1段", "IP地址第2段", "IP地址第3段", "IP地址第4段"}));
        dialog.reject();
    });
}


void ConfigDialogTest::advancedComesAfterTheTemplatesControls()
{
    SPortRecord record = Record(PORT_MAPPED);
    SettingsDraft settings;
    CConfigDlg dialog(&record, &settings, nullptr);
    RunModal(dialog, [&] {
        QCOMPARE(dialog.AdvancedButton()->text(), QStringLiteral("高级…"));
        // Tab goes from the keep-alive to it, and from it round to the template's first control.
        dialog.KeepAlive()->setFocus();
        // The focus is moved by real Tab keys, so this checks the order an operator meets and not
        // merely how the widgets were created.
        QTest::keyClick(dialog.KeepAlive(), Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), dialog.AdvancedButton());
        QTest::keyClick(dialog.AdvancedButton(), Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), dialog.OkButton());
        // It stays inside the dialog, clear of the template's buttons.
        QVERIFY(dialog.rect().contains(dialog.AdvancedButton()->geometry()));
        QVERIFY(dialog.AdvancedButton()->geometry().right() < dialog.OkButton()->geometry().left());
    });
}

void ConfigDialogTest::advancedShowsWhatIsInForceAndWhereFrom()
{
    SPortRecord record = Record(PORT_MAPPED);
    SettingsDraft settings = InForce();
    // The service reports "auto" for the protocol, so the field must show the pending "raw"
    // instead, with the origin for unsaved changes.
    settings.changes["protocol"] = "raw";
    CConfigDlg dialog(&record, &settings, nullptr);
    RunModal(dialog, [&] {
        InAdvancedDialog(dialog, [](CAdvancedDlg& advanced) {
            QCOMPARE(advanced.windowTitle(), QStringLiteral("高级设置"));
            const struct {
                const char* key;
                const char* shown;
                const char* origin;
                const char* name;
            } cases[] = {
                {"protocol", "raw", "未保存", "协议"},           {"format", "", "默认", "数据格式"},
                {"hold", "30000", "lumod.conf", "保留时间（毫秒）"}, {"closing_wait", "7", "端口服务", "关闭等待（秒）"},
                {"tls", "off", "默认", "TLS 加密"},              {"tls_pin", "", "默认", "公钥指纹"},
                {"port_kind", "", "默认", "端口类型"},
            };
            // Origins are translated for display: "default" and "service" get Chinese words, while
            // a file name such as lumod.conf stands as it is. The tooltip and the accessible
            // description must be the same text, so both kinds of user get the same help.
            for (const auto& c : cases) {
                QCOMPARE(FieldText(advanced, c.key), QString::fromUtf8(c.shown));
                QCOMPARE(advanced.Origin(c.key)->text(), QString::fromUtf8(c.origin));
                QAccessibleInterface* field = QAccessible::queryAccessibleInterface(advanced.Field(c.key));
                QCOMPARE(field->text(QAccessible::Name), QString::fromUtf8(c.name));
                QVERIFY2(!field->text(QAccessible::Description).isEmpty(), c.key);
                QCOMPARE(advanced.Field(c.key)->toolTip(), field->text(QAccessible::Description));
            }
            QCOMPARE(advanced.Field("hold")->toolTip(),
                     QStringLiteral("设备不在时，程序写的数据保留多少毫秒（0 到 3600000），更早的丢弃"));
            QVERIFY(advanced.Status()->text().isEmpty());
            QVERIFY(advanced.ViewCertificateButton()->isEnabled() == false);  // no look given
        });
    });

    // Without a port service nothing is known, and the dialog says why.
    SettingsDraft unknown;
    // The draft is left as constructed, with nothing parsed into it. Values and origins then stay
    // empty, so that no default is passed off as being in force.
    CConfigDlg alone(&record, &unknown, nullptr);
    RunModal(alone, [&] {
        InAdvancedDialog(alone, [](CAdvancedDlg& advanced) {
            QCOMPARE(FieldText(advanced, "hold"), QString());
            QCOMPARE(advanced.Origin("hold")->text(), QString());
            QCOMPARE(advanced.Status()->text(), QStringLiteral("端口服务未运行"));
        });
    });
}

void ConfigDialogTest::advancedRefusesWhatLumodConfRefuses_data()
{
    // The key names both the field to fill and the one that must get the focus after the refusal.
    // Each value breaks its own key's rule, some narrowly: 86401 is one second over the limit, and
    // "two words" fails by its space.
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("message");
    QTest::newRow("protocol") << "protocol" << "telnet" << "协议应为 auto、rfc2217 或 raw";
    QTest::newRow("format") << "format" << "9N1" << "格式应为数据位和校验，如 8N1 或 7E1";
    QTest::newRow("hold") << "hold" << "soon" << "保留时间应为 0 到 3600000 毫秒";
    QTest::newRow("closing wait") << "closing_wait" << "86401" << "关闭等待应为 0 到 86400 秒、none 或 infinite";
    QTest::newRow("pin") << "tls_pin" << "sha256//abc"
                         << "公钥指纹应为 sha256// 加公钥 SHA-256 的 base64（44 个字符），多个以“;”分隔";
    QTest::newRow("CA") << "tls_ca" << "ca.pem" << "tls_ca 应为从 / 开始的完整路径";
    QTest::newRow("name") << "tls_name" << "two words" << "tls_name 应为一个名称，如 device.example";
    QTest::newRow("client certificate") << "tls_cert" << "c.pem" << "tls_cert 应为从 / 开始的完整路径";
    QTest::newRow("client key") << "tls_key" << "k.pem" << "tls_key 应为从 / 开始的完整路径";
    QTest::newRow("port kind") << "port_kind" << "serial" << "端口类型应为 auto、device 或 pty";
}

void ConfigDialogTest::advancedRefusesWhatLumodConfRefuses()
{
    QFETCH(QString, key);
    QFETCH(QString, value);
    QFETCH(QString, message);
    SPortRecord record = Record(PORT_MAPPED);
    SettingsDraft settings = InForce();
    CConfigDlg dialog(&record, &settings, nullptr);
    QStringList messages;
    dialog.SetMessageBoxFunction([&](QWidget*, const QString& text) { messages << text; });
    const std::string field = key.toStdString();
    RunModal(dialog, [&] {
        InAdvancedDialog(dialog, [&](CAdvancedDlg& advanced) {
            // A good change goes in first to show that a refusal holds it back too. In the "hold"
            // row the next line simply replaces it with the bad value.
            Enter(advanced, "hold", QStringLiteral("1000"));
            Enter(advanced, field.c_str(), value);
            advanced.OkButton()->click();
            QCOMPARE(messages, QStringList{message});
            QVERIFY(advanced.isVisible());
            // An editable combo box can pass the focus to its inner line edit, so either the field
            // itself or a widget within it may have it.
            QVERIFY(advanced.Field(field)->isAncestorOf(QApplication::focusWidget()) ||
                    advanced.Field(field) == QApplication::focusWidget());
        });
        // The advanced dialog was cancelled by the helper, but the settings dialog is accepted.
        // Had the good entry leaked out of the refused dialog, this OK would have put it into the
        // draft.
        dialog.OkButton()->click();
    });
    QVERIFY2(settings.changes.empty(), "a refused entry changes nothing, not even the good ones beside it");
}

void ConfigDialogTest::advancedChangesAreKeptOnlyThroughBothOks()
{
    SPortRecord record = Record(PORT_MAPPED);
    SettingsDraft settings = InForce();
    CConfigDlg dialog(&record, &settings, nullptr);
    // Returns the settings dialog's result. Each run enters the same five changes from the start,
    // and a dialog whose OK is not clicked gets cancelled by its helper, so the two flags cover
    // the ways out.
    const auto enter = [&](bool advancedOk, bool ok) {
        return RunModal(dialog, [&] {
            InAdvancedDialog(dialog, [&](CAdvancedDlg& advanced) {
                Enter(advanced, "hold", QStringLiteral("1000"));
                Enter(advanced, "closing_wait", QString());  // what the service set, given back
                Enter(advanced, "protocol", QStringLiteral("raw"));
                // The spaces around the value must be trimmed: the draft is expected to hold
                // "7E1".
                Enter(advanced, "format", QStringLiteral(" 7E1 "));
                static_cast<QCheckBox*>(advanced.Field("tls"))->setChecked(true);
                if (advancedOk)
                    advanced.OkButton()->click();
            });
            if (ok)
                dialog.OkButton()->click();
        });
    };
    QCOMPARE(enter(false, true), int(QDialog::Accepted));
    QVERIFY2(settings.changes.empty(), "the advanced dialog was cancelled");
    QCOMPARE(enter(true, false), int(QDialog::Rejected));
    QVERIFY2(settings.changes.empty(), "the settings dialog was cancelled");
    QCOMPARE(enter(true, true), int(QDialog::Accepted));
    // An emptied field is a change in its own right: closing_wait was 7 in force, so it is kept
    // with an empty value and not left out.
    const SettingChanges wanted{{"closing_wait", ""}, {"format", "7E1"}, {"hold", "1000"}, {"protocol", "raw"}, {"tls", "on"}};
    QCOMPARE(settings.changes, wanted);

    // Open again, the changes show as not saved; putting one back as it is in force drops it.
    RunModal(dialog, [&] {
        InAdvancedDialog(dialog, [&](CAdvancedDlg& advanced) {
            QCOMPARE(FieldText(advanced, "hold"), QStringLiteral("1000"));
            QCOMPARE(advanced.Origin("hold")->text(), QStringLiteral("未保存"));
            // The pending empty value wins over the 7 in force; showing 7 again would hide that
            // the setting is to be given back.
            QCOMPARE(FieldText(advanced, "closing_wait"), QString());
            Enter(advanced, "hold", QStringLiteral("30000"));
            advanced.OkButton()->click();
        });
        dialog.OkButton()->click();
    });
    // 30000 is what InForce reports for hold, so entering it leaves nothing to save. The other
    // four of the five changes must survive.
    QCOMPARE(settings.changes.count("hold"), 0u);
    QCOMPARE(settings.changes.size(), wanted.size() - 1);
}

void ConfigDialogTest::viewCertificateRecordsThePinOnlyWhenTrusted()
{
    SPortRecord record = Record(PORT_MAPPED);
    SettingsDraft settings = InForce();
    CConfigDlg dialog(&record, &settings, nullptr);
    ScriptedLook look;
    dialog.SetCertificateLook(look.Look());
    QStringList questions;
    QStringList messages;
    // The question lambda captures this by reference, so changing it between clicks changes the
    // operator's answer without setting a new function.
    bool trust = false;
    dialog.SetQuestionFunction([&](QWidget*, const QString& text) {
        questions << text;
        return trust;
    });
    dialog.SetMessageBoxFunction([&](QWidget*, const QString& text) { messages << text; });
    const QString shown = QStringLiteral("设备 192.168.1.10:4002 出示的证书\n主体：/CN=rtu <b>7</b>\n颁发者：/CN=Plant CA\n"
                                         "有效期：2026-01-05 08:00:00 UTC 至 2036-01-03 08:00:00 UTC\n"
                                         "公钥指纹：%1\n没有指纹时：端口拒绝它，not trusted: self-signed certificate")
                              .arg(QString::fromLatin1(kPin));
    RunModal(dialog, [&] {
        // The device is where the mapping as entered says, not yet saved.
        dialog.Address()->SetAddress(0xC0A8010Bu);
        dialog.DevicePort()->setText("3");
        InAdvancedDialog(dialog, [&](CAdvancedDlg& advanced) {
            Enter(advanced, "tls_name", QStringLiteral("rtu7"));
            // No: nothing recorded.
            advanced.ViewCertificateButton()->click();
            // The look's result arrives through the event loop, so the test has to keep events
            // running until the question has been asked.
            QTRY_COMPARE(questions.size(), 1);
            QCOMPARE(questions.front(), shown + QStringLiteral("\n\n信任这个公钥吗？"));
            QCOMPARE(look.address, 0xC0A8010Bu);
            QCOMPARE(look.serialPort, 3);
            QCOMPARE(look.tls.name, std::string("rtu7"));
            // The look is made with TLS on although the check box is off and, after a No, stays
            // off: seeing the certificate must not itself change the setting.
            QVERIFY(look.tls.on);
            QCOMPARE(FieldText(advanced, "tls"), QStringLiteral("off"));
            QCOMPARE(FieldText(advanced, "tls_pin"), QString());
            QVERIFY(advanced.ViewCertificateButton()->isEnabled());
            // Yes: TLS on, trusted by this key alone.
            trust = true;
            // tls_pin may hold several pins, but trusting the device's key must replace this other
            // one and not add to it.
            Enter(advanced, "tls_pin", QStringLiteral("sha256//AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA="));
            advanced.ViewCertificateButton()->click();
            QTRY_COMPARE(questions.size(), 2);
            QCOMPARE(FieldText(advanced, "tls"), QStringLiteral("on"));
            QCOMPARE(FieldText(advanced, "tls_pin"), QString::fromLatin1(kPin));
            QCOMPARE(advanced.Origin("tls")->text(), QStringLiteral("未保存"));
            QCOMPARE(advanced.Origin("tls_pin")->text(), QStringLiteral("未保存"));
            QCOMPARE(advanced.Origin("tls_ca")->text(), QStringLiteral("默认"));
            QCOMPARE(advanced.Status()->text(), QStringLiteral("公钥指纹已填入；按“OK”，再按“保存”后生效。"));
            // Plain text keeps the label from interpreting markup in what it is given.
            QCOMPARE(advanced.Status()->textFormat(), Qt::PlainText);
            // Asked again, it is trusted already: no question.
            advanced.ViewCertificateButton()->click();
            // A pin already in the field turns the question into a mere message, so the count of
            // questions stays at 2.
            QTRY_COMPARE(messages.size(), 1);
            QCOMPARE(messages.front(), shown + QStringLiteral("\n\n已信任这个公钥。"));
            QCOMPARE(questions.size(), 2);
            advanced.OkButton()->click();
        });
        dialog.OkButton()->click();
    });
    // Only what differs from the values in force is kept: TLS, the name typed for the look and the
    // accepted pin.
    QCOMPARE(settings.changes, (SettingChanges{{"tls", "on"}, {"tls_name", "rtu7"}, {"tls_pin", kPin}}));
    QCOMPARE(record.dwIp, 0xC0A8010Bu);
}

void ConfigDialogTest::viewCertificateNeedsTheDeviceAndGoodTlsFiles()
{
    SPortRecord record = Record(PORT_MAPPED);
    SettingsDraft settings = InForce();
    CConfigDlg dialog(&record, &settings, nullptr);
    ScriptedLook look;
    dialog.SetCertificateLook(look.Look());
    QStringList messages;
    dialog.SetMessageBoxFunction([&](QWidget*, const QString& text) { messages << text; });
    // Answers Yes, so a question asked by mistake would fill in the pin and fail the check that
    // the field is still empty.
    dialog.SetQuestionFunction([&](QWidget*, const QString&) { return true; });
    RunModal(dialog, [&] {
        dialog.Address()->ClearAddress();
        InAdvancedDialog(dialog, [&](CAdvancedDlg& advanced) {
            advanced.ViewCertificateButton()->click();
            QCOMPARE(messages, QStringList{"IP地址不正确"});
        });
        dialog.Address()->SetAddress(0xC0A8010Au);
        // Zero is a number but not a valid serial port, so it is refused like text would be.
        dialog.DevicePort()->setText("0");
        InAdvancedDialog(dialog, [&](CAdvancedDlg& advanced) {
            advanced.ViewCertificateButton()->click();
            QCOMPARE(messages.last(), QStringLiteral("串口号不正确"));
        });
        dialog.DevicePort()->setText("2");
        InAdvancedDialog(dialog, [&](CAdvancedDlg& advanced) {
            Enter(advanced, "tls_ca", QStringLiteral("plant-ca.pem"));
            advanced.ViewCertificateButton()->click();
            QCOMPARE(messages.last(), QStringLiteral("tls_ca 应为从 / 开始的完整路径"));
            // The three refusals so far, for address, port and CA path, came before any look, so
            // the device was not contacted.
            QCOMPARE(look.calls.load(), 0);
            // A device that gives no certificate: the look's reason.
            Enter(advanced, "tls_ca", QString());
            // No look is running at this point, so the script can be altered without disturbing
            // one.
            look.seen.reset();
            look.error = "192.168.1.10:4002: no answer within 10 s";
            advanced.ViewCertificateButton()->click();
            // Must be checked before events run again: the click only starts the look, and
            // handling its result clears this text.
            QCOMPARE(advanced.Status()->text(), QStringLiteral("正在连接设备…"));
            // The fourth message follows the three refusals and carries the look's own reason.
            QTRY_COMPARE(messages.size(), 4);
            QCOMPARE(messages.last(), QStringLiteral("无法取得设备的证书：192.168.1.10:4002: no answer within 10 s"));
            QCOMPARE(FieldText(advanced, "tls_pin"), QString());
            QVERIFY(advanced.Status()->text().isEmpty());
        });
    });
    QCOMPARE(look.calls.load(), 1);
}

}  // namespace mavo

// Creates the application object the widgets need and runs the test class. The moc output is
// included below because the class with Q_OBJECT is defined in a source file and not in a header.
QTEST_MAIN(mavo::ConfigDialogTest)
#include "config_dialog_test.moc"
