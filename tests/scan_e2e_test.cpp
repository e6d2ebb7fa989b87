// The real socket code against the device simulator, inside a private network namespace.

#include "controls/CListCtrlEx.h"
#include "res/ResourceIds.h"
#include "scan/CScanDoc.h"
#include "scan/CScanView.h"

#include <QProcess>
#include <QPushButton>
#include <QSet>
#include <QTest>

namespace mavo {

class ScanEndToEndTest : public QObject {
    Q_OBJECT

private slots:
    void fullScanListsEveryGoodDeviceOnceAndNothingElse();
};

void ScanEndToEndTest::fullScanListsEveryGoodDeviceOnceAndNothingElse()
{
    const QString fortyBytes(40, QChar(u'W'));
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
    QStringList arguments;
    for (const QString& device : good + bad)
        arguments << "--device" << device;

    QProcess simulator;
    simulator.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    simulator.start(QStringLiteral(MAVO_DEVSIM), arguments);
    QVERIFY2(simulator.waitForReadyRead(5000), "the simulator did not start");
    QVERIFY(simulator.readLine().startsWith("ready 910 13"));

    CScanDoc document;
    CScanView view(&document);  // the program's own destination: broadcast, port 910
    QStringList messages;
    view.SetMessageBoxFunction([&](QWidget*, const QString& text) { messages << text; });
    view.show();
    QTRY_VERIFY(view.Core().IsSetUp());
    QVERIFY2(view.Core().CanScan(), qPrintable(messages.join(", ")));

    QTest::mouseClick(view.Button(IDC_SCAN_BUTTON), Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(view.StatusText(), QStringLiteral("扫描结束"), 10000);

    CListCtrlEx* list = view.List();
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
    QCOMPARE(list->GetItemCount(), int(good.size()));
    QCOMPARE(rows, expected);
    QVERIFY(messages.isEmpty());

    simulator.terminate();
    QVERIFY(simulator.waitForFinished(5000));
    QCOMPARE(simulator.exitCode(), 0);
}

}  // namespace mavo

QTEST_MAIN(mavo::ScanEndToEndTest)
#include "scan_e2e_test.moc"
