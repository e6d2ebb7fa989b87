// The real socket code against the device simulator, inside a private network namespace.

#include "controls/CIPAddressCtrl.h"
#include "controls/CListCtrlEx.h"
#include "res/ResourceIds.h"
#include "scan/CChangeIpDlg.h"
#include "scan/CScanDoc.h"
#include "scan/CScanView.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QPushButton>
#include <QSet>
#include <QTest>
#include <QTimer>

namespace mavo {
namespace {

// Column 2 of the list holds the MAC. The first match wins, and -1 means no row has it, so callers
// test the result before using it as a row.
int RowOfMac(const CListCtrlEx* list, const QString& mac)
{
    for (int row = 0; row < list->GetItemCount(); ++row)
        if (list->GetItemText(row, 2) == mac)
            return row;
    return -1;
}

// Runs a scan to its end.
void Scan(CScanView& view)
{
    // The status already reads "扫描结束" before a scan, so the wait below means something only
    // because the click itself switches it to another text. If that switch came later, the wait
    // would pass at once, with the list not yet filled.
    QTest::mouseClick(view.Button(IDC_SCAN_BUTTON), Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(view.StatusText(), QStringLiteral("扫描结束"), 10000);
}

// Chooses "临时IP" for a row and answers the address dialog as an operator would.
void AssignTempIp(CScanView& view, int row, const QString& address)
{
    view.List()->selectRow(row);
    // Answered once the dialog runs modally; the poll stops with the view.
    auto* answer = new QTimer(&view);
    // The click at the end can stay inside the dialog's own event loop until the dialog closes, so
    // code after it could not type the answer. The timer fires in that loop and does the typing
    // from there.
    QObject::connect(answer, &QTimer::timeout, [&view, answer, address] {
        CChangeIpDlg* dialog = view.ChangeIpDialog();
        if (QApplication::activeModalWidget() != dialog)
            return;
        // deleteLater() takes effect back in an event loop, and the OK click below may run one of
        // its own, so stop() is what keeps the timer from firing again and typing twice.
        answer->deleteLater();
        answer->stop();
        dialog->AddressCtrl()->setFocus();
        // The focus is looked up for each key, so the typing follows it if a dot moves it on to
        // another field of the address control.
        for (QChar key : address)
            QTest::keyClick(QApplication::focusWidget(), key.toLatin1());
        dialog->OkButton()->click();
    });
    answer->start(20);
    QTest::mouseClick(view.Button(IDC_TEMP_IP_BUTTON), Qt::LeftButton);
}

// Passes one "--device" pair per description and succeeds once the first output line begins with
// "ready 910". The caller owns the process, which has to outlive the scans made against it.
bool StartSimulator(QProcess& simulator, const QStringList& devices)
{
    QStringList arguments;
    for (const QString& device : devices)
        arguments << "--device" << device;
    simulator.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    simulator.start(QStringLiteral(MAVO_DEVSIM), arguments);
    // Without this wait a scan could send its first requests before the simulator listens. No
    // output within five seconds counts as a failed start.
    return simulator.waitForReadyRead(5000) && simulator.readLine().startsWith("ready 910");
}

}  // namespace

class ScanEndToEndTest : public QObject {
    Q_OBJECT

private slots:
    void fullScanListsEveryGoodDeviceOnceAndNothingElse();
    void temporaryAddressSuccessAndTimeOut();
};

void ScanEndToEndTest::fullScanListsEveryGoodDeviceOnceAndNothingElse()
{
    const QString fortyBytes(40, QChar(u'W'));
    // Fields are name, MAC, address and port count, then an optional behaviour. The cases take in
    // a name of forty characters, a "utf8:" prefix that must not reach the list, and port counts
    // of 0 and 255.
    const QStringList good = {
        "Lab box 1;001a2b000001;10.200.0.21;4",
        "串口服务器;001a2b000002;10.200.0.22;16",
        "utf8:服务器-2;001a2b000003;10.200.0.23;2",
        fortyBytes + ";001a2b000004;10.200.0.24;255",
        "Twice;001a2b000005;10.200.0.25;1;duplicate",
        "Slow;001a2b000006;10.200.0.26;8;delay=300",
        "NoPorts;001a2b000007;10.200.0.27;0",
    };
    const QStringList bad = {
        "BadDigest;001a2b000011;10.200.0.31;1;wrong-digest",
        "Stale;001a2b000012;10.200.0.32;1;stale",
        "Short;001a2b000013;10.200.0.33;1;short",
        "Long;001a2b000014;10.200.0.34;1;long",
        "WrongType;001a2b000015;10.200.0.35;1;wrong-type",
        "Silent;001a2b000016;10.200.0.36;1;silent",
    };
    QProcess simulator;
    QVERIFY2(StartSimulator(simulator, good + bad), "the simulator did not start");

    CScanDoc document;
    CScanView view(&document);  // the program's own destination: broadcast, port 910
    QStringList messages;
    view.SetMessageBoxFunction([&](QWidget*, const QString& text) { messages << text; });
    view.show();
    QTRY_VERIFY(view.Core().IsSetUp());
    QVERIFY2(view.Core().CanScan(), qPrintable(messages.join(", ")));

    Scan(view);

    CListCtrlEx* list = view.List();
    // A set, because the answers come in no fixed order: "Slow" holds its own back.
    QSet<QString> rows;
    for (int row = 0; row < list->GetItemCount(); ++row) {
        QStringList cells;
        for (int column = 0; column < 4; ++column)
            cells << list->GetItemText(row, column);
        rows.insert(cells.join('|'));
        QCOMPARE(list->GetItemData(row), qintptr(row));
    }
    const QSet<QString> expected = {
        "Lab box 1|10.200.0.21|001a2b000001|4",  "串口服务器|10.200.0.22|001a2b000002|16",
        "服务器-2|10.200.0.23|001a2b000003|2",   fortyBytes + "|10.200.0.24|001a2b000004|255",
        "Twice|10.200.0.25|001a2b000005|1",      "Slow|10.200.0.26|001a2b000006|8",
        "NoPorts|10.200.0.27|001a2b000007|0",
    };
    // The count catches what the set hides: were "Twice" listed for both its answers, the list
    // would have 8 rows while the set still held 7.
    QCOMPARE(list->GetItemCount(), int(good.size()));
    QCOMPARE(rows, expected);
    QVERIFY(messages.isEmpty());

    simulator.terminate();
    QVERIFY(simulator.waitForFinished(5000));
    QCOMPARE(simulator.exitCode(), 0);
}

void ScanEndToEndTest::temporaryAddressSuccessAndTimeOut()
{
    QProcess simulator;
    // Both devices answer a scan; the behaviour after "tempip:" applies to the address change,
    // which the first answers twice and the second not at all.
    QVERIFY2(StartSimulator(simulator, {"Box;001a2b0000a1;10.200.0.41;4;tempip:duplicate",
                                        "Mute;001a2b0000a2;10.200.0.42;2;tempip:silent"}),
             "the simulator did not start");
    CScanDoc document;
    CScanView view(&document);
    QStringList messages;
    // What the window shows while each message is up: the progress window stays through the
    // success message and is gone before the failure message; the commands wait for both.
    QStringList shownWithMessage;
    // The state is noted inside the call, because by the time the test looks, the progress window
    // may be hidden and the buttons enabled again.
    view.SetMessageBoxFunction([&](QWidget*, const QString& text) {
        messages << text;
        shownWithMessage << QStringLiteral("progress %1, scan %2")
                                .arg(view.ChangeIpDialog()->isVisible() ? "shown" : "gone",
                                     view.Button(IDC_SCAN_BUTTON)->isEnabled() ? "enabled" : "disabled");
    });
    view.show();
    QTRY_VERIFY(view.Core().IsSetUp());
    Scan(view);
    CListCtrlEx* list = view.List();
    const int box = RowOfMac(list, "001a2b0000a1");
    const int mute = RowOfMac(list, "001a2b0000a2");
    QVERIFY(box >= 0 && mute >= 0);

    // The device answers twice; one success, and only its row changes.
    AssignTempIp(view, box, "10.200.0.99");
    // The answer may arrive before this line runs, so either the progress window is still up or
    // the message has already come.
    QVERIFY(view.ChangeIpDialog()->isVisible() || !messages.isEmpty());
    QTRY_COMPARE(messages, QStringList{"设置临时IP地址成功！"});
    QCOMPARE(list->GetItemText(box, 1), QStringLiteral("10.200.0.99"));
    QCOMPARE(list->GetItemText(mute, 1), QStringLiteral("10.200.0.42"));
    QVERIFY(!view.ChangeIpDialog()->isVisible());
    QVERIFY(view.Button(IDC_SCAN_BUTTON)->isEnabled() && view.Button(IDC_TEMP_IP_BUTTON)->isEnabled());
    // Gives the second answer time to arrive; it must not bring a second message.
    QTest::qWait(300);
    QCOMPARE(messages.size(), 1);

    // A silent device: the progress window, then failure after about three seconds.
    QElapsedTimer waited;
    waited.start();
    AssignTempIp(view, mute, "10.200.0.98");
    QVERIFY(view.ChangeIpDialog()->isVisible());
    QVERIFY(!view.Button(IDC_SCAN_BUTTON)->isEnabled());
    QTRY_COMPARE_WITH_TIMEOUT(messages.size(), 2, 6000);
    QCOMPARE(messages.last(), QStringLiteral("设置临时IP地址失败！"));
    QVERIFY2(waited.elapsed() >= 2500, qPrintable(QString::number(waited.elapsed())));
    QCOMPARE(list->GetItemText(mute, 1), QStringLiteral("10.200.0.42"));
    QVERIFY(!view.ChangeIpDialog()->isVisible());
    QCOMPARE(shownWithMessage, (QStringList{"progress shown, scan disabled", "progress gone, scan disabled"}));
    QVERIFY(view.Button(IDC_SCAN_BUTTON)->isEnabled() && view.Button(IDC_TEMP_IP_BUTTON)->isEnabled());

    // The device took its new address: the next scan finds it there.
    Scan(view);
    // Looked up afresh, since a new scan may list the devices in another order and the old row
    // number need not hold.
    QVERIFY(RowOfMac(list, "001a2b0000a1") >= 0);
    QCOMPARE(list->GetItemText(RowOfMac(list, "001a2b0000a1"), 1), QStringLiteral("10.200.0.99"));

    simulator.terminate();
    QVERIFY(simulator.waitForFinished(5000));
}

}  // namespace mavo

QTEST_MAIN(mavo::ScanEndToEndTest)
#include "scan_e2e_test.moc"
