/*
 * Drives the port window with mouse clicks and compares its cells, buttons and messages with the
 * calls that reach a scripted driver. The ports are read at the first paint, so a test shows the
 * window and waits for that before it clicks. Dialogs run modally inside the click that opens
 * them; their answer is therefore armed on a timer beforehand. Message box, question and exit are
 * replaced by functions that record, as real ones would block or end the run. The last test uses
 * the real library in a temporary folder.
 */
#include "controls/CIPAddressCtrl.h"
#include "lumo/ServiceClient.h"
#include "controls/CListCtrlEx.h"
#include "controls/ListHitTest.h"
#include "ports/CComConfigDoc.h"
#include "ports/CAdvancedDlg.h"
#include "ports/CComConfigView.h"
#include "ports/CConfigDlg.h"
#include "res/ResourceIds.h"
#include "res/Strings.h"

#include <QAction>
#include <QApplication>
#include <QHeaderView>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QTest>
#include <QTimer>

#include <arpa/inet.h>
#include <cstdlib>
#include <filesystem>

namespace mavo {
namespace {

// COM1 taken by the system, COM5 mapped to 192.168.1.10; records every write.
class ScriptedDriver : public LumoDriver {
public:
    // 1 lets the window start and 0 makes it report a failed driver.
    int initResult = 1;
    // Holds init and the writes in the order made. Reads are left out, so a test can compare the
    // whole list without knowing how often the window reads.
    QStringList calls;

    int InitLumoDriver(std::uintptr_t) override
    {
        calls << "init";
        return initResult;
    }
    int GetLumoPort(int com, std::uint32_t* address, int* devicePort, int* notifyMode, int* keepAlive,
                    int*) override
    {
        if (com == 1)
            return -3;
        // The outputs stay untouched for a port that is not mapped, so they mean something only
        // when 0 is returned.
        if (com != 5)
            return -1;
        *address = htonl(0xC0A8010Au);
        *devicePort = 2;
        *notifyMode = 2;
        *keepAlive = 60;
        return 0;
    }
    int SetLumoPort(int com, std::uint32_t address, int devicePort, int notifyMode, int keepAlive, int, int) override
    {
        calls << QStringLiteral("set %1 %2 %3 %4 %5").arg(com).arg(ntohl(address), 8, 16, QChar(u'0')).arg(devicePort).arg(notifyMode).arg(keepAlive);
        return 0;
    }
    int DeleteLumoPort(int com) override
    {
        // Recorded even when the result refuses it, so the list tells what was attempted, not what
        // succeeded.
        calls << QStringLiteral("delete %1").arg(com);
        return deleteResult;
    }
    int deleteResult = 0;  // -5: the machine's port service refuses
    lumo::Reason LastReason() override
    {
        // The reason follows from the results a test has set, not from the last call made. A
        // settings refusal comes first if both are set.
        if (settingsResult)
            return {text::kReasonSettingsRefused, {"COM5", "1", "hold"}};
        return deleteResult ? lumo::Reason{text::kReasonMayNotChange, {"1002", "lumo"}} : lumo::Reason{};
    }
    std::optional<std::string> linkStates;  // what the port service says; nothing: none runs
    std::optional<std::string> LinkStates() override { return linkStates; }
    std::optional<std::string> portSettings;  // COM5's settings in force; nothing: no service
    int settingsAsked = 0;
    std::optional<std::string> PortSettings(int com) override
    {
        // Counted before the port is looked at, so a question about any port shows up in
        // settingsAsked.
        ++settingsAsked;
        return com == 5 ? portSettings : std::nullopt;
    }
    int settingsResult = 0;
    int SetPortSettings(int com, const std::string& text) override
    {
        // The text is recorded as sent, line breaks included, which lets tests check the exact
        // wording the service would get.
        calls << QStringLiteral("settings %1 %2").arg(com).arg(QString::fromStdString(text));
        return settingsResult;
    }
};

// Changes COM5's other settings in the settings dialog's advanced dialog, then OK in both.
void EnterAdvancedSettings(CConfigDlg& dialog, std::function<void(CAdvancedDlg&)> operate)
{
    // The dialog owns the timer, so it goes with the dialog if the advanced one never opens.
    auto* poll = new QTimer(&dialog);
    QObject::connect(poll, &QTimer::timeout, [poll, operate] {
        // Until the advanced dialog is up, the active modal widget is the settings dialog itself.
        // The cast then gives null and the timer tries again.
        auto* advanced = qobject_cast<CAdvancedDlg*>(QApplication::activeModalWidget());
        if (!advanced)
            return;
        // The timer is stopped before anything is operated, because a nested event loop could fire
        // it a second time. It is deleted later rather than at once, as this lambda is still
        // running inside its signal.
        poll->deleteLater();
        poll->stop();
        operate(*advanced);
        advanced->OkButton()->click();
        // OK leaves the dialog open if an entry is refused. Closing it here lets the click that
        // opened it return, so that a test fails instead of hanging.
        if (advanced->isVisible())
            advanced->reject();
    });
    // Must come before the click below, which returns only after the advanced dialog has closed.
    poll->start(10);
    dialog.AdvancedButton()->click();
}

// Answers the settings dialog once it runs modally: `operate` acts, then OK or Cancel.
void AnswerConfigDialog(QWidget* owner, std::function<void(CConfigDlg&)> operate, bool ok)
{
    // The timer belongs to the owner and keeps polling until a settings dialog appears. If the
    // next action opens none, it stays armed and answers a later one.
    auto* poll = new QTimer(owner);
    QObject::connect(poll, &QTimer::timeout, [poll, operate, ok] {
        auto* dialog = qobject_cast<CConfigDlg*>(QApplication::activeModalWidget());
        if (!dialog)
            return;
        poll->deleteLater();
        poll->stop();
        // An empty function is allowed and leaves the dialog's values as they came up.
        if (operate)
            operate(*dialog);
        if (ok)
            dialog->OkButton()->click();
        // This is how Cancel is given when ok is false. It also closes a dialog whose OK was
        // refused.
        if (dialog->isVisible())
            dialog->reject();
    });
    poll->start(10);
}

QPoint LabelPoint(CListCtrlEx* list, int row, int column = 1)
{
    // Scrolls first, since the positions read below are relative to the viewport and change with
    // it. The point lies 5 pixels inside the column and halfway down the row.
    list->scrollTo(list->model()->index(row, 0));
    return {list->columnViewportPosition(column) + 5, list->rowViewportPosition(row) + list->rowHeight(row) / 2};
}

// Shows the window at its form's size and waits for its first paint to have read the ports.
bool ShowInitialised(CComConfigView& view)
{
    // The size is set before showing, so the layout that the clicks are aimed at is the one the
    // form asks for.
    view.resize(view.sizeHint());
    view.show();
    // Runs the event loop while it waits and gives false if the ports have not been read in time.
    return QTest::qWaitFor([&view] { return view.Core().IsInitialized(); });
}

// What the window allows for the clicked row: configure and delete it, and whether there is
// something to save.
struct Flags {
    bool configure, remove, save;
};

// The buttons and the menu commands always show the flags.
Flags Shown(const CComConfigView& view)
{
    // Reads the same three flags from the buttons, the menu commands and the core. The buttons'
    // are returned, and a difference gives a warning that init() has turned into a test failure.
    const Flags buttons{view.Button(IDC_CONFIGURE_BUTTON)->isEnabled(), view.Button(IDC_DELETE_BUTTON)->isEnabled(),
                        view.Button(IDC_SAVE_BUTTON)->isEnabled()};
    const Flags actions{view.CommandAction(ID_CONFIGURE)->isEnabled(), view.CommandAction(ID_DELETE)->isEnabled(),
                        view.CommandAction(ID_SAVE)->isEnabled()};
    const Flags core{view.Core().CanConfigure(), view.Core().CanDelete(), view.Core().IsUnsaved()};
    if (buttons.configure != core.configure || buttons.remove != core.remove || buttons.save != core.save ||
        actions.configure != core.configure || actions.remove != core.remove || actions.save != core.save)
        qWarning("buttons, menu commands and flags disagree");
    return buttons;
}

}  // namespace

class ComConfigViewTest : public QObject {
    Q_OBJECT

private slots:
    // Runs before each test function. The word must match the warning text in Shown, otherwise a
    // disagreement would only be printed.
    void init() { QTest::failOnWarning(QRegularExpression("disagree")); }
    void firstPaintReadsThePorts();
    void driverFailureEndsTheProgram();
    void flagsFollowTheClickedRow_data();
    void flagsFollowTheClickedRow();
    void doubleClicks();
    void deleteAndSave();
    void refusedSaveSaysWhyAndStaysUnsaved();
    void saveQuestionOnClose();
    void linkStateColumn();
    void otherSettingsAreSavedWithTheMapping();
    void theLinkTipGivesTheSettingsInForce();
    void endToEndWithTheRealLibrary();
};

void ComConfigViewTest::firstPaintReadsThePorts()
{
    ScriptedDriver driver;
    CComConfigDoc document;
    CComConfigView view(&document, &driver);
    // Building the window must not reach the driver, as starting it is left to the first paint.
    QVERIFY(driver.calls.isEmpty());
    QCOMPARE(view.List()->GetItemCount(), 0);
    QTest::qWait(50);
    QVERIFY2(driver.calls.isEmpty(), "a window never shown has not touched the driver");

    view.show();
    // Waits in the event loop, because the paint that starts the reading comes only after show()
    // has returned.
    QTRY_VERIFY(view.Core().IsInitialized());
    // Reading the ports starts the driver once and writes nothing.
    QCOMPARE(driver.calls, QStringList{"init"});
    CListCtrlEx* list = view.List();
    // Rows count from 0 and ports from 1, so row 4 is COM5. The tests below use that offset
    // throughout.
    QCOMPARE(list->GetItemCount(), 256);
    QCOMPARE(list->GetItemText(0, 0), QStringLiteral("COM1"));
    QCOMPARE(list->GetItemText(255, 0), QStringLiteral("COM256"));
    QCOMPARE(list->GetItemText(0, 1), QStringLiteral("系统占用"));
    QCOMPARE(list->GetItemText(4, 1), QStringLiteral("192.168.1.10"));
    QCOMPARE(list->GetItemText(4, 3), QStringLiteral("周期发送"));
    QCOMPARE(list->GetItemText(2, 1), QString());
    const QStringList titles = {"端口名", "IP地址", "串口号", "状态通知", "保活时间"};
    const int widths[] = {60, 110, 60, 80, 75};
    for (int column = 0; column < 5; ++column) {
        QCOMPARE(list->model()->headerData(column, Qt::Horizontal).toString(), titles[column]);
        QCOMPARE(list->horizontalHeader()->sectionSize(column), widths[column]);
    }
    // No row has been clicked yet, so there is nothing to configure, delete or save.
    const Flags flags = Shown(view);
    QVERIFY(!flags.configure && !flags.remove && !flags.save);
    QVERIFY(!view.CommandAction(ID_HELP_ABOUT_PORTS)->isEnabled());
}

void ComConfigViewTest::driverFailureEndsTheProgram()
{
    ScriptedDriver driver;
    driver.initResult = 0;
    // A driver that fails to start and no driver at all must end alike. The casts give both list
    // elements one type, without which the list would not compile.
    for (LumoDriver* given : {static_cast<LumoDriver*>(&driver), static_cast<LumoDriver*>(nullptr)}) {
        CComConfigDoc document;
        CComConfigView view(&document, given);
        QStringList events;
        view.SetMessageBoxFunction([&](QWidget*, const QString& text) { events << text; });
        // Replaces leaving the program, which would end the test run as well. Both functions are
        // set before show(), since the first paint calls them.
        view.SetExitFunction([&](int status) { events << QStringLiteral("exit %1").arg(status); });
        view.show();
        // One list takes both events, so their order is checked too: the message first, then the
        // exit.
        QTRY_COMPARE(events, (QStringList{"初始化驱动失败，请重新安装", "exit 1"}));
        QCOMPARE(view.List()->GetItemCount(), 0);
    }
}

void ComConfigViewTest::flagsFollowTheClickedRow_data()
{
    // Qt runs the test below once for each row added here, and the column names must match its
    // QFETCH names. Row 0 is the system's COM1, row 4 the mapped COM5 and row 2 a free port.
    QTest::addColumn<int>("row");
    QTest::addColumn<QString>("prepare");
    QTest::addColumn<bool>("configure");
    QTest::addColumn<bool>("remove");
    QTest::newRow("taken by the system") << 0 << "" << false << false;
    QTest::newRow("free") << 2 << "" << true << false;
    QTest::newRow("deleted here") << 4 << "delete" << true << false;
    QTest::newRow("mapped as read") << 4 << "" << true << true;
    QTest::newRow("mapped as entered") << 2 << "enter" << true << true;
}

void ComConfigViewTest::flagsFollowTheClickedRow()
{
    QFETCH(int, row);
    QFETCH(QString, prepare);
    QFETCH(bool, configure);
    QFETCH(bool, remove);
    ScriptedDriver driver;
    CComConfigDoc document;
    CComConfigView view(&document, &driver);
    QVERIFY(ShowInitialised(view));
    CListCtrlEx* list = view.List();
    QWidget* viewport = list->viewport();

    // After this the port counts as free, though the driver would still report its mapping: the
    // flags have to follow the window's own state.
    if (prepare == "delete") {
        QTest::mouseClick(viewport, Qt::LeftButton, {}, LabelPoint(list, row));
        view.Button(IDC_DELETE_BUTTON)->click();
    } else if (prepare == "enter") {
        // Armed before the double-click, which returns only after the dialog has closed. The
        // dialog is accepted untouched, so its initial values become the mapping.
        AnswerConfigDialog(&view, {}, true);
        QTest::mouseDClick(viewport, Qt::LeftButton, {}, LabelPoint(list, row));
    }
    // Start from the opposite of what the click must give, through a row that gives it; that
    // click counts even right after a double-click and its dialog.
    QTest::mouseClick(viewport, Qt::LeftButton, {}, LabelPoint(list, configure ? 0 : 4));
    // Makes sure that the starting point really is the opposite, so that the result below can't be
    // left over from before.
    QCOMPARE(Shown(view).configure, !configure);
    QTest::mouseClick(viewport, Qt::LeftButton, {}, LabelPoint(list, row));
    QCOMPARE(list->GetSelectedRow(), row);
    Flags flags = Shown(view);
    QCOMPARE(flags.configure, configure);
    QCOMPARE(flags.remove, remove);

    // Off the label, right of the last column, and beside the first row: nothing changes.
    const QPoint right(list->horizontalHeader()->length() + 20, LabelPoint(list, row).y());
    // Outside the viewport the click would hit nothing, and the check after it would pass without
    // proving anything.
    QVERIFY(right.x() < viewport->width());
    QTest::mouseClick(viewport, Qt::LeftButton, {}, right);
    flags = Shown(view);
    QCOMPARE(flags.configure, configure);
    QCOMPARE(flags.remove, remove);
    // Keyboard moves change no flag.
    QTest::keyClick(list, Qt::Key_Down);
    // The key may move the list's current row, but the flags still speak for the row last clicked.
    flags = Shown(view);
    QCOMPARE(flags.configure, configure);
    QCOMPARE(flags.remove, remove);
}

void ComConfigViewTest::doubleClicks()
{
    ScriptedDriver driver;
    CComConfigDoc document;
    CComConfigView view(&document, &driver);
    QVERIFY(ShowInitialised(view));
    CListCtrlEx* list = view.List();
    bool dialogOpened = false;

    // The system's port opens no dialog.
    AnswerConfigDialog(&view, [&](CConfigDlg&) { dialogOpened = true; }, false);
    // Nothing opens here, so the answer armed above stays waiting. The double-click on the mapped
    // port further down meets it, which is why no new one is armed there.
    QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, LabelPoint(list, 0));
    QTest::qWait(50);
    QVERIFY(!dialogOpened);
    QVERIFY(!Shown(view).configure);

    // A mapped port, cancelled: row, save and state as they were.
    QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, LabelPoint(list, 4));
    // Proves that the dialog opened and that the answer left over from COM1 cancelled it.
    QVERIFY(dialogOpened);
    QCOMPARE(list->GetItemText(4, 1), QStringLiteral("192.168.1.10"));
    QCOMPARE(view.Core().Ports()[4].nState, 2);
    QVERIFY(!Shown(view).save);

    // A free port, OK: the row shows the new mapping; save and delete come on.
    AnswerConfigDialog(&view, [](CConfigDlg& dialog) { dialog.Address()->SetAddress(0x0A000007u); }, true);
    // The address entered is 10.0.0.7. The other columns show what the dialog offers by itself:
    // device port 1, prompt notification and a keep-alive of 30.
    QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, LabelPoint(list, 6));
    QCOMPARE(list->GetItemText(6, 1), QStringLiteral("10.0.0.7"));
    QCOMPARE(list->GetItemText(6, 2), QStringLiteral("1"));
    QCOMPARE(list->GetItemText(6, 3), QStringLiteral("及时发送"));
    QCOMPARE(list->GetItemText(6, 4), QStringLiteral("30"));
    const Flags flags = Shown(view);
    QVERIFY(flags.configure && flags.remove && flags.save);

    // A free port cancelled, then a click on the system's port: the click counts, and
    // configure does not open the dialog on the system's port.
    AnswerConfigDialog(&view, {}, false);
    QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, LabelPoint(list, 8));
    // Comes straight after a double-click whose dialog was cancelled, and must not be swallowed as
    // part of it.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, LabelPoint(list, 0));
    QVERIFY(!Shown(view).configure);
    QVERIFY(!Shown(view).remove);
    dialogOpened = false;
    AnswerConfigDialog(&view, [&](CConfigDlg&) { dialogOpened = true; }, false);
    view.CommandAction(ID_CONFIGURE)->trigger();
    // Lasts several of the timer's 10 ms polls, so a dialog opened late would still be noticed.
    QTest::qWait(50);
    QVERIFY(!dialogOpened);
}

void ComConfigViewTest::deleteAndSave()
{
    ScriptedDriver driver;
    CComConfigDoc document;
    CComConfigView view(&document, &driver);
    QVERIFY(ShowInitialised(view));
    CListCtrlEx* list = view.List();

    // Nothing selected: delete only switches itself off.
    view.Button(IDC_DELETE_BUTTON)->setEnabled(true);
    // A disabled button ignores click(), hence the line above that switches it on against the
    // window's own flags.
    view.Button(IDC_DELETE_BUTTON)->click();
    QCOMPARE(Shown(view).remove, false);
    QCOMPARE(Shown(view).save, false);

    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, LabelPoint(list, 4));
    QVERIFY(Shown(view).remove);
    view.Button(IDC_DELETE_BUTTON)->click();
    // Only the mapping's columns are emptied. The row and its port name stay, as the list shows
    // each port whether mapped or not.
    for (int column = 1; column <= 4; ++column)
        QCOMPARE(list->GetItemText(4, column), QString());
    QCOMPARE(list->GetItemText(4, 0), QStringLiteral("COM5"));
    QVERIFY(Shown(view).save);
    QVERIFY(!Shown(view).remove);

    // Drops the init call, so the comparison below covers the save alone.
    driver.calls.clear();
    view.CommandAction(ID_SAVE)->trigger();
    // Row 4 goes out as port number 5, and with no mapping left to write, no set follows the
    // delete.
    QCOMPARE(driver.calls, QStringList{"delete 5"});
    QVERIFY(!Shown(view).save);
    QCOMPARE(list->GetItemText(4, 0), QStringLiteral("COM5"));

    bool asked = false;
    // The assignment is also the answer: it notes that the question came and says yes to it.
    view.SetQuestionFunction([&](QWidget*, const QString&) { return asked = true; });
    // Called directly, to run what closing does while the window stays alive for the checks.
    view.OnDestroy();
    QVERIFY2(!asked, "nothing unsaved: no question");
}

void ComConfigViewTest::refusedSaveSaysWhyAndStaysUnsaved()
{
    ScriptedDriver driver;
    // The driver refuses the deletion, and LastReason then supplies the user and group named in
    // the message.
    driver.deleteResult = -5;
    CComConfigDoc document;
    CComConfigView view(&document, &driver);
    QStringList messages;
    // Collects the text, where a real message box would wait for someone to close it.
    view.SetMessageBoxFunction([&](QWidget*, const QString& text) { messages << text; });
    QVERIFY(ShowInitialised(view));
    QTest::mouseClick(view.List()->viewport(), Qt::LeftButton, {}, LabelPoint(view.List(), 4));
    view.Button(IDC_DELETE_BUTTON)->click();
    view.CommandAction(ID_SAVE)->trigger();
    // The message is put together from the port and the driver's reason, with 1002 and lumo filled
    // into the reason's text.
    QCOMPARE(messages, QStringList{"保存失败：COM5：用户 1002 不是 root，也不在可修改本机端口的 lumo 组中"});
    QVERIFY2(Shown(view).save, "the change was not made: it is still to be saved");
}

void ComConfigViewTest::saveQuestionOnClose()
{
    // Each answer gets a driver and window of its own, since the first run leaves changes behind.
    for (const bool yes : {true, false}) {
        ScriptedDriver driver;
        CComConfigDoc document;
        CComConfigView view(&document, &driver);
        QVERIFY(ShowInitialised(view));
        AnswerConfigDialog(&view, [](CConfigDlg& dialog) { dialog.Address()->SetAddress(0x0A000003u); }, true);
        QTest::mouseDClick(view.List()->viewport(), Qt::LeftButton, {}, LabelPoint(view.List(), 2));
        QVERIFY(Shown(view).save);

        QStringList questions;
        view.SetQuestionFunction([&](QWidget*, const QString& text) {
            questions << text;
            return yes;
        });
        driver.calls.clear();
        view.OnDestroy();
        QCOMPARE(questions, QStringList{"设置已修改，是否保存？"});
        // Saving deletes the port's mapping before it sets the new one, even for COM3, which had
        // none in the driver. Answering no writes nothing.
        QCOMPARE(driver.calls, yes ? (QStringList{"delete 3", "set 3 0a000003 1 1 30"}) : QStringList{});
    }
}

void ComConfigViewTest::linkStateColumn()
{
    ScriptedDriver driver;
    CComConfigDoc document;
    CComConfigView view(&document, &driver);
    QVERIFY(ShowInitialised(view));
    CListCtrlEx* list = view.List();
    QCOMPARE(list->GetColumnCount(), 6);
    QCOMPARE(list->model()->headerData(5, Qt::Horizontal).toString(), QStringLiteral("连接状态"));
    // No service: the mapped port says so, the others say nothing.
    QTRY_COMPARE(list->GetItemText(4, 5), QStringLiteral("端口服务未运行"));
    // Row 2 is a free port: without a mapping there is no link to report on, service or not.
    QCOMPARE(list->GetItemText(2, 5), QString());

    // Each line has the port first and then key=value pairs parted by spaces. The error comes last
    // and runs to the end of the line, so its own spaces are kept.
    const struct {
        const char* line;
        const char* shown;
    } cases[] = {
        {"COM5 state=no-application device=192.168.1.10:4002 path=/run/lumo/COM5 to_device=0 from_device=0",
         "未打开 — /run/lumo/COM5"},
        {"COM5 state=rfc2217 device=192.168.1.10:4002 path=/run/lumo/COM5 to_device=10 from_device=2 line=0x00 modem=0x30",
         "已连接（RFC 2217） — /run/lumo/COM5"},
        {"COM5 state=raw device=192.168.1.10:4002 path=/run/lumo/COM5", "已连接（透传） — /run/lumo/COM5"},
        {"COM5 state=unreachable device=192.168.1.10:4002 path=/run/lumo/COM5 error_time=2026-12-16T01:00:00 "
         "error=connect to 192.168.1.10:4002: Connection refused",
         "无法连接：connect to 192.168.1.10:4002: Connection refused — /run/lumo/COM5"},
    };
    for (const auto& c : cases) {
        // The window picks this up at its next refresh, which is why the comparison waits instead
        // of reading the cell at once.
        driver.linkStates = std::string(c.line) + "\n";
        // Followed within a second, without anyone asking.
        QTRY_COMPARE_WITH_TIMEOUT(list->GetItemText(4, 5), QString::fromUtf8(c.shown), 2000);
        // The state belongs to COM5 alone, and the row above it must stay blank.
        QCOMPARE(list->GetItemText(3, 5), QString());
    }
    // The cell's tip tells what the service counted, what its TLS link agreed, and the last
    // error with its time.
    driver.linkStates = "COM5 state=rfc2217 device=192.168.1.10:4002 path=/run/lumo/COM5 to_device=10 from_device=2 "
                        "dropped_stale=4 dropped_full=1 connects=3 disconnects=2 tls_version=TLSv1.3 "
                        "tls_cipher=TLS_AES_256_GCM_SHA384 tls_verified_by=pin tls_peer=/CN=rtu%207 "
                        "tls_pin=sha256//B2A9QVl9ooEwpWVtOWeio1ffXzUHjuBEGRtDIIzao4c= error_time=2026-12-16T01:00:00 "
                        "error=the device closed the connection\n";
    // The 5 bytes dropped are the sum of dropped_stale 4 and dropped_full 1. In tls_peer the %20
    // stands for a space, so rtu%207 is shown as "rtu 7".
    const QString tip = QString::fromUtf8("已连接（RFC 2217） — /run/lumo/COM5\n"
                                          "发往设备 10 字节，来自设备 2 字节，丢弃 5 字节；连接 3 次，断开 2 次\n"
                                          "加密：TLSv1.3，TLS_AES_256_GCM_SHA384，由 pin 验证；设备证书 /CN=rtu 7，"
                                          "公钥 sha256//B2A9QVl9ooEwpWVtOWeio1ffXzUHjuBEGRtDIIzao4c=\n"
                                          "最后错误（2026-12-16T01:00:00）：the device closed the connection");
    // The id made from row and column asks for the tip of that one cell, without moving the mouse.
    QTRY_COMPARE_WITH_TIMEOUT(list->TipText(ToolIdOfCell(4, 5)), tip, 2000);
}

void ComConfigViewTest::otherSettingsAreSavedWithTheMapping()
{
    ScriptedDriver driver;
    // The dialog takes its shown values from this text, which stays the same throughout the test
    // whatever is saved.
    driver.portSettings = "hold\t500\tdefault\nprotocol\tauto\tdefault\n";
    CComConfigDoc document;
    CComConfigView view(&document, &driver);
    QStringList messages;
    view.SetMessageBoxFunction([&](QWidget*, const QString& text) { messages << text; });
    QVERIFY(ShowInitialised(view));
    // Opens COM5's settings dialog, changes hold in the advanced dialog and accepts both. The
    // inner answer is armed from within the outer one, as the button for it exists only once the
    // settings dialog is open.
    const auto enterHold = [&](const char* hold) {
        AnswerConfigDialog(&view, [hold](CConfigDlg& dialog) {
            EnterAdvancedSettings(dialog, [hold](CAdvancedDlg& advanced) {
                // The driver keeps saying 500, and an unsaved change would be shown in its place.
                // So this also checks that the save before each call left nothing pending.
                QCOMPARE(static_cast<QLineEdit*>(advanced.Field("hold"))->text(), QStringLiteral("500"));
                static_cast<QLineEdit*>(advanced.Field("hold"))->setText(QString::fromLatin1(hold));
            });
        }, true);
        QTest::mouseDClick(view.List()->viewport(), Qt::LeftButton, {}, LabelPoint(view.List(), 4));
    };
    enterHold("1000");
    QVERIFY(Shown(view).save);
    driver.calls.clear();
    view.Button(IDC_SAVE_BUTTON)->click();
    // The settings first, so that the port the mapping makes is made with them.
    QCOMPARE(driver.calls, (QStringList{"settings 5 hold = 1000\n", "delete 5", "set 5 c0a8010a 2 2 60"}));
    QVERIFY(messages.isEmpty());
    QVERIFY(!Shown(view).save);
    // Saved once: the next save sends the mapping alone.
    driver.calls.clear();
    // The save before switched the button off, and a disabled one would ignore the click.
    view.Button(IDC_SAVE_BUTTON)->setEnabled(true);
    view.Button(IDC_SAVE_BUTTON)->click();
    // The mapping is written again although it is unchanged, but the settings are not, because a
    // successful save clears them from the draft.
    QCOMPARE(driver.calls, (QStringList{"delete 5", "set 5 c0a8010a 2 2 60"}));

    // Refused: said why, and still to be saved, settings and all.
    enterHold("2000");
    driver.settingsResult = -7;
    driver.calls.clear();
    view.Button(IDC_SAVE_BUTTON)->click();
    QCOMPARE(messages, QStringList{"保存失败：COM5：COM5 第 1 行：hold；设置未改变"});
    QVERIFY(Shown(view).save);
    // The service accepts again, and the next save must send the settings kept from the refused
    // one.
    driver.settingsResult = 0;
    driver.calls.clear();
    view.Button(IDC_SAVE_BUTTON)->click();
    // Only the first call matters here: 2000 has survived the refusal and still goes ahead of the
    // mapping.
    QCOMPARE(driver.calls.first(), QStringLiteral("settings 5 hold = 2000\n"));

    // A port deleted before saving takes its unsaved settings with it.
    enterHold("3000");
    QTest::mouseClick(view.List()->viewport(), Qt::LeftButton, {}, LabelPoint(view.List(), 4));
    view.Button(IDC_DELETE_BUTTON)->click();
    driver.calls.clear();
    view.Button(IDC_SAVE_BUTTON)->click();
    // No settings line may appear: the 3000 entered for the port was dropped together with its
    // mapping.
    QCOMPARE(driver.calls, QStringList{"delete 5"});
}

void ComConfigViewTest::theLinkTipGivesTheSettingsInForce()
{
    ScriptedDriver driver;
    // No counters are given in this line, which is enough for the cell's text.
    driver.linkStates = "COM5 state=connecting device=192.168.1.10:4002 path=/run/lumo/COM5\n";
    driver.portSettings = "protocol\traw\tservice\nformat\t\tdefault\nhold\t30000\tlumod.conf\n";
    CComConfigDoc document;
    CComConfigView view(&document, &driver);
    QVERIFY(ShowInitialised(view));
    CListCtrlEx* list = view.List();
    QTRY_COMPARE(list->GetItemText(4, 5), QStringLiteral("正在连接 — /run/lumo/COM5"));
    driver.linkStates = "COM5 state=no-application device=192.168.1.10:4002 path=/run/lumo/COM5 to_device=1 "
                        "from_device=2 kind=pty\n";
    QTRY_COMPARE_WITH_TIMEOUT(list->GetItemText(4, 5), QStringLiteral("未打开 — /run/lumo/COM5"), 2000);
    // Two different states have been shown by now, so at least one refresh has run, and none of
    // them asked for the settings.
    QVERIFY2(driver.settingsAsked == 0, "the settings are asked for when someone looks, not with each refresh");
    // Counters the line leaves out are told as 0, here the bytes dropped and both connection
    // counts. The settings follow in the order the driver gives them.
    const QString tip = QString::fromUtf8("未打开 — /run/lumo/COM5\n"
                                          "发往设备 1 字节，来自设备 2 字节，丢弃 0 字节；连接 0 次，断开 0 次\n"
                                          "端口类型：伪终端（不带控制线、中断、数据位和校验）\n生效的设置：\n"
                                          "协议：raw（端口服务）\n数据格式：-（默认）\n保留时间（毫秒）：30000（lumod.conf）");
    QCOMPARE(list->TipText(ToolIdOfCell(4, 5)), tip);
    // Making the tip asked once, so the cost falls on the person who looks.
    QCOMPARE(driver.settingsAsked, 1);
    // What the service changes shows the next time someone looks.
    driver.portSettings = "hold\t1000\tservice\n";
    // The tip is made anew each time: a second question brings the changed value, where a kept
    // answer would still say 30000.
    QVERIFY(list->TipText(ToolIdOfCell(4, 5)).endsWith(QStringLiteral("\n保留时间（毫秒）：1000（端口服务）")));
    // The service gone: the cell says so, and nothing is asked.
    driver.linkStates.reset();
    QTRY_COMPARE_WITH_TIMEOUT(list->GetItemText(4, 5), QStringLiteral("端口服务未运行"), 2000);
    QCOMPARE(list->TipText(ToolIdOfCell(4, 5)), QStringLiteral("端口服务未运行"));
    // Still the two from the tips above, so the tip made without a service added none.
    QCOMPARE(driver.settingsAsked, 2);
}

void ComConfigViewTest::endToEndWithTheRealLibrary()
{
    namespace fs = std::filesystem;
    // The process number keeps runs that go on at the same time out of each other's folder.
    const fs::path folder = fs::temp_directory_path() / ("comconfig_view_test_" + std::to_string(getpid()));
    fs::remove_all(folder);
    fs::create_directories(folder / "sys");
    // All three variables are set before the library is loaded, so that it works in the temporary
    // folder and not on the machine's own ports.
    qputenv("LUMO_STORE", QByteArray::fromStdString((folder / "ports").string()));
    qputenv("LUMO_RUN_DIR", QByteArray::fromStdString((folder / "run").string()));
    qputenv("LUMO_SYSFS_ROOT", QByteArray::fromStdString((folder / "sys").string()));
    const std::unique_ptr<LumoDriver> driver = LoadLumoLibrary(LUMO_LIBRARY);
    QVERIFY(driver);

    // The window keeps pointers to the document and the driver, so the caller declares its
    // document first and thereby has it destroyed last.
    const auto openWindow = [&](CComConfigDoc& document) {
        auto view = std::make_unique<CComConfigView>(&document, driver.get());
        // The result is dropped because QVERIFY can't be used in a lambda that returns a value.
        // Each caller checks for itself that the ports were read.
        ShowInitialised(*view);
        return view;
    };
    {
        // Each block is one window from opening to closing. The next has a new document, so what
        // it shows must come from the library's store.
        CComConfigDoc document;
        auto view = openWindow(document);
        QTRY_VERIFY(view->Core().IsInitialized());
        AnswerConfigDialog(view.get(), [](CConfigDlg& dialog) {
            dialog.Address()->SetAddress(0xC0A80114u);
            dialog.DevicePort()->setText("3");
            dialog.KeepAlive()->setText("45");
            EnterAdvancedSettings(dialog, [](CAdvancedDlg& advanced) {
                static_cast<QLineEdit*>(advanced.Field("hold"))->setText("1000");
            });
        }, true);
        // Row 9 is COM10, the name the link and the settings are looked up under below.
        QTest::mouseDClick(view->List()->viewport(), Qt::LeftButton, {}, LabelPoint(view->List(), 9));
        view->Button(IDC_SAVE_BUTTON)->click();
        // The saved mapping is a port the service serves, at its path.
        const QString path = QString::fromStdString((folder / "run" / "COM10").string());
        // The service needs a moment to make the port, so more time is allowed here than for a
        // plain refresh.
        QTRY_COMPARE_WITH_TIMEOUT(view->List()->GetItemText(9, 5), QStringLiteral("未打开 — ") + path, 3000);
        QVERIFY(fs::is_symlink(folder / "run" / "COM10"));
        // Its settings with it, in force at the service, which tells where they come from.
        const std::optional<std::string> settings = driver->PortSettings(10);
        // Stops the test if there is no answer, since the next line reads through the optional.
        QVERIFY(settings);
        QVERIFY2(settings->find("hold\t1000\tservice\n") != std::string::npos, settings->c_str());
        QVERIFY(view->List()->TipText(ToolIdOfCell(9, 5)).contains(QStringLiteral("\n保留时间（毫秒）：1000（端口服务）")));
        // No question function is set in this block, because the save has left nothing to ask
        // about.
        view->OnDestroy();
    }
    {
        CComConfigDoc document;
        auto view = openWindow(document);
        QTRY_VERIFY(view->Core().IsInitialized());
        // The mapping has come back from the store with the values typed into the first window.
        QCOMPARE(view->List()->GetItemText(9, 1), QStringLiteral("192.168.1.20"));
        QCOMPARE(view->List()->GetItemText(9, 2), QStringLiteral("3"));
        QCOMPARE(view->List()->GetItemText(9, 4), QStringLiteral("45"));
        QTest::mouseClick(view->List()->viewport(), Qt::LeftButton, {}, LabelPoint(view->List(), 9));
        view->Button(IDC_DELETE_BUTTON)->click();
        // Yes to the question is what saves the deletion, as the save button is not pressed in
        // this block.
        view->SetQuestionFunction([](QWidget*, const QString&) { return true; });
        view->OnDestroy();  // saves through the question
    }
    {
        CComConfigDoc document;
        auto view = openWindow(document);
        QTRY_VERIFY(view->Core().IsInitialized());
        QCOMPARE(view->List()->GetItemText(9, 1), QString());
        // State 0 is that of a port without a mapping, so the deletion has reached the store.
        QCOMPARE(view->Core().Ports()[9].nState, 0);
    }
    // The service must have ended before its folder is removed, or it would go on running without
    // its files.
    QVERIFY(lumo::StopService((folder / "run").string(), 5000));
    fs::remove_all(folder);
}

}  // namespace mavo

// Supplies main() with the QApplication the widgets need. The moc include after it is required
// because the Q_OBJECT class stands in this source file and not in a header.
QTEST_MAIN(mavo::ComConfigViewTest)
#include "comconfig_view_test.moc"
