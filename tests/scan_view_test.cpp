/*
 * Exercises the scan window, its list control and the range scan dialog as live widgets, with real
 * mouse events, tool tip events and datagrams. For the scan, a loopback UDP socket plays the
 * devices: it takes the view's request, and SignedAnswer builds from that request a reply the view
 * accepts, so the request has to be received before an answer can be made. ShownTip reads tips
 * back as a person would see them and serves both the scan and the list test. The dialog test
 * builds the dialog twice over one temporary settings folder, to see that accepted input outlives
 * it.
 */
#include "controls/CListCtrlEx.h"
#include "res/ResourceIds.h"
#include "scan/CScanDoc.h"
#include "scan/CRangeScanDlg.h"
#include "scan/CScanView.h"
#include "scan/Md5.h"

#include <QAccessible>
#include <QAction>
#include <QApplication>
#include <QHeaderView>
#include <QHelpEvent>
#include <QTextDocument>
#include <QToolTip>
#include <QLineEdit>
#include <QNetworkDatagram>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QScrollBar>
#include <QTest>
#include <QUdpSocket>
#include <QVBoxLayout>

#include <cstring>

namespace mavo {
namespace {

QByteArray SignedAnswer(const char* name, std::uint8_t lastMacByte, std::uint32_t ip, const QByteArray& request)
{
    // Zeroed first because the digest covers the whole structure, including the bytes a short name
    // leaves unused.
    DiscoveryReply reply{};
    reply.byType = kTypeDiscoveryReply;
    std::memcpy(reply.byName, name, std::strlen(name));
    const std::uint8_t mac[6] = {0x00, 0x1a, 0x2b, 0x00, 0x00, lastMacByte};
    std::memcpy(reply.byMac, mac, sizeof mac);
    WriteBe32(reply.byIp, ip);
    reply.byPortCount = 2;
    // The digest is taken while its own field holds the challenge from the request, found after
    // one leading byte, and then overwrites that field. Hashing after the overwrite, or with
    // another request's challenge, would give a digest that does not fit this request.
    std::memcpy(reply.byDigest, request.constData() + 1, kChallengeSize);
    const Md5Digest digest = MD5(reinterpret_cast<const std::uint8_t*>(&reply), sizeof reply);
    std::memcpy(reply.byDigest, digest.data(), kChallengeSize);
    return QByteArray(reinterpret_cast<const char*>(&reply), sizeof reply);
}

// What a person reads in the tip shown when the pointer rests on a cell; empty when none shows.
QString ShownTip(CListCtrlEx* list, int row, int column)
{
    QToolTip::hideText();
    // A table's tips are handled on its viewport, so the position is in viewport coordinates and
    // the event goes there rather than to the list.
    const QPoint at = list->visualRect(list->model()->index(row, column)).center();
    QHelpEvent help(QEvent::ToolTip, at, list->viewport()->mapToGlobal(at));
    QApplication::sendEvent(list->viewport(), &help);
    if (!QToolTip::isVisible())
        return {};
    // The tip is read as HTML and reduced to its visible text. An escaped name keeps its tags as
    // visible characters, while an unescaped one would lose them and come back as just "two".
    QTextDocument shown;
    shown.setHtml(QToolTip::text());
    return shown.toPlainText();
}

}  // namespace

class ScanViewTest : public QObject {
    Q_OBJECT

private slots:
    void statesButtonsAndStatusThroughAScan();
    void listTipsColoursAndFocus();
    void rangeDialogRefusesAndRemembers();
};

void ScanViewTest::statesButtonsAndStatusThroughAScan()
{
    QUdpSocket peer;  // plays the devices, on loopback
    QVERIFY(peer.bind(QHostAddress::LocalHost, 0));
    CScanDoc document;
    CScanView view(&document, {0x7F000001u, peer.localPort()});
    QStringList messages;
    view.SetMessageBoxFunction([&](QWidget*, const QString& text) { messages << text; });
    QPushButton* scanButton = view.Button(IDC_SCAN_BUTTON);
    QPushButton* tempIpButton = view.Button(IDC_TEMP_IP_BUTTON);
    QAction* scanAction = view.CommandAction(ID_SCAN);
    QAction* tempIpAction = view.CommandAction(ID_TEMP_IP);

    // Not set up: buttons enabled, status empty, commands not offered.
    QVERIFY(scanButton->isEnabled() && tempIpButton->isEnabled());
    QCOMPARE(view.StatusText(), QString());
    QVERIFY(!scanAction->isEnabled() && !tempIpAction->isEnabled());
    QVERIFY(!view.CommandAction(ID_HELP_ABOUT_SCAN)->isEnabled());

    // The first paint sets it up.
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    QTRY_VERIFY(view.Core().IsSetUp());
    QCOMPARE(view.StatusText(), QStringLiteral("扫描结束"));
    QVERIFY(scanAction->isEnabled());
    // The button and the command differ: the button stays enabled without a selection, while the
    // command waits for a selected row.
    QVERIFY(!tempIpAction->isEnabled());
    QVERIFY(scanButton->isEnabled() && tempIpButton->isEnabled());
    QHeaderView* header = view.List()->horizontalHeader();
    QCOMPARE(header->count(), 5);
    const QStringList headings = {"设备名", "IP地址", "MAC地址", "串口数", "网卡"};
    const int widths[] = {115, 110, 100, 60, 130};
    for (int column = 0; column < 5; ++column) {
        QCOMPARE(view.List()->model()->headerData(column, Qt::Horizontal).toString(), headings[column]);
        QCOMPARE(header->sectionSize(column), widths[column]);
    }
    QVERIFY(messages.isEmpty());

    QTest::mouseClick(scanButton, Qt::LeftButton);
    QCOMPARE(view.StatusText(), QStringLiteral("正在扫描．．．"));
    QVERIFY(!scanButton->isEnabled() && !tempIpButton->isEnabled());
    QVERIFY(!scanAction->isEnabled() && !tempIpAction->isEnabled());

    // Two devices answer the first request; one answers it twice.
    QTRY_VERIFY(peer.hasPendingDatagrams());
    const QNetworkDatagram first = peer.receiveDatagram();
    QCOMPARE(first.data().size(), 17);
    const QHostAddress viewAddress = QHostAddress::LocalHost;
    // The checks below read row 1, so the order of sending matters: device one takes row 0 and
    // device two row 1.
    peer.writeDatagram(SignedAnswer("one", 1, 0x0A000001u, first.data()), viewAddress, view.SocketPort());
    peer.writeDatagram(SignedAnswer("<i>two</i>", 2, 0x0A000002u, first.data()), viewAddress, view.SocketPort());
    peer.writeDatagram(SignedAnswer("one", 1, 0x0A000001u, first.data()), viewAddress, view.SocketPort());
    QTRY_COMPARE(view.List()->GetItemCount(), 2);
    QCOMPARE(ShownTip(view.List(), 1, 0), QStringLiteral("<i>two</i>"));
    QCOMPARE(view.List()->GetItemText(1, 1), QStringLiteral("10.0.0.2"));
    QCOMPARE(view.List()->GetItemText(1, 2), QStringLiteral("001a2b000002"));
    QCOMPARE(view.List()->GetItemText(1, 3), QStringLiteral("2"));
    QCOMPARE(view.List()->GetItemData(1), qintptr{1});

    QTRY_COMPARE_WITH_TIMEOUT(view.StatusText(), QStringLiteral("扫描结束"), 8000);
    // The status field is disabled; its description carries the text a screen reader announces.
    QLineEdit* status = view.findChild<QLineEdit*>(QStringLiteral("edit%1").arg(IDC_SCAN_STATUS));
    QCOMPARE(QAccessible::queryAccessibleInterface(status)->text(QAccessible::Description), QStringLiteral("扫描结束"));
    // Starts at 1 for the request already taken above, so five more must be waiting in the socket
    // when the scan ends.
    int requests = 1;
    while (peer.hasPendingDatagrams()) {
        QCOMPARE(peer.receiveDatagram().data().size(), 17);
        ++requests;
    }
    QCOMPARE(requests, 6);
    QVERIFY(scanButton->isEnabled() && tempIpButton->isEnabled());
    QVERIFY(scanAction->isEnabled());
    QVERIFY2(!tempIpAction->isEnabled(), "no row selected yet");
    view.List()->selectRow(0);
    QVERIFY(tempIpAction->isEnabled());
    QVERIFY(messages.isEmpty());
}

void ScanViewTest::listTipsColoursAndFocus()
{
    QPalette dark;
    dark.setColor(QPalette::Base, Qt::darkBlue);
    dark.setColor(QPalette::Text, Qt::yellow);
    QApplication::setPalette(dark);

    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    auto* other = new QLineEdit(&window);
    auto* list = new CListCtrlEx(&window);
    layout->addWidget(other);
    layout->addWidget(list);
    list->InsertColumn(0, "a", 80);
    list->InsertColumn(1, "b", 400);
    for (int row = 0; row < 40; ++row) {
        list->InsertItem(row, QString::number(row));
        // 103 characters, longer than a tip may be, so the cut falls among the x's and the tag at
        // the end is lost. Forty rows overflow the 200 pixel window and bring up the scroll bar
        // pressed later.
        list->SetItemText(row, 1, QString(100, QChar(u'x')) + "<b>");
    }
    window.resize(300, 200);
    window.show();
    QVERIFY(QTest::qWaitForWindowActive(&window));

    // Black on white whatever the palette.
    const QModelIndex cell = list->model()->index(3, 1);
    QCOMPARE(cell.data(Qt::ForegroundRole).value<QColor>(), QColor(Qt::black));
    QCOMPARE(cell.data(Qt::BackgroundRole).value<QColor>(), QColor(Qt::white));

    // A tip per cell, cut to 79 characters and never markup.
    const qint64 tool = list->OnToolHitTest(QPoint(90, 5));
    QCOMPARE(tool, qint64(ToolIdOfCell(0, 1)));
    QCOMPARE(list->TipText(static_cast<std::uint32_t>(tool)).size(), CListCtrlEx::kMaxTipLength);
    QCOMPARE(list->TipText(0), QString());
    QCOMPARE(ShownTip(list, 0, 1), QString(CListCtrlEx::kMaxTipLength, QChar(u'x')));
    list->SetItemText(1, 0, QStringLiteral("<b>1</b>&amp;"));
    QCOMPARE(ShownTip(list, 1, 0), QStringLiteral("<b>1</b>&amp;"));

    // The partly visible row at the bottom has tips; the cell rectangle stops at the client edge.
    const int rowHeight = list->rowHeight(0);
    const int viewportHeight = list->viewport()->height();
    const int fullRows = viewportHeight / rowHeight;
    // There is a partly visible row only if the height does not divide evenly. With rows of 30 in
    // a height of 170, five fit whole and y = 169 hits the sixth, index 5.
    if (viewportHeight % rowHeight != 0) {
        int column = -1;
        QRect rect;
        QCOMPARE(list->HitTestCell(QPoint(10, viewportHeight - 1), &column, &rect), fullRows);
    }
    int column = -1;
    QRect rect;
    QCOMPARE(list->HitTestCell(QPoint(100, 2), &column, &rect), 0);
    // Column 1 would run from 80 to 479, past the window's 300 pixels; the rectangle ends at the
    // last visible pixel, which is the width minus one as QRect counts.
    QCOMPARE(rect.right(), list->viewport()->width() - 1);

    // Pressing a scroll bar takes the focus, then scrolls.
    other->setFocus();
    QVERIFY(other->hasFocus());
    QScrollBar* bar = list->verticalScrollBar();
    QVERIFY(bar->isVisible());
    QTest::mousePress(bar, Qt::LeftButton, {}, QPoint(bar->width() / 2, bar->height() - 5));
    QTest::mouseRelease(bar, Qt::LeftButton, {}, QPoint(bar->width() / 2, bar->height() - 5));
    QVERIFY(list->hasFocus());
    QVERIFY(bar->value() > 0);

    // Below the last row of a short list: no tool.
    list->DeleteAllItems();
    list->InsertItem(0, "only");
    QCOMPARE(list->OnToolHitTest(QPoint(10, rowHeight + 3)), qint64(-1));
}

void ScanViewTest::rangeDialogRefusesAndRemembers()
{
    QTemporaryDir settings;
    // Set before the first dialog is built, so it finds no stored values and shows its default
    // rate.
    qputenv("XDG_CONFIG_HOME", settings.path().toUtf8());
    QStringList messages;
    {
        // This dialog is destroyed at the end of the block, so the second one has to learn the
        // values from the stored settings.
        CRangeScanDlg dialog;
        dialog.SetMessageBoxFunction([&](QWidget*, const QString& text) { messages << text; });
        QCOMPARE(dialog.RateBox()->value(), 20000);
        dialog.show();
        // The first range is acceptable; one bad range is enough to refuse the whole text.
        dialog.RangesEdit()->setPlainText(QStringLiteral("10.9.0.0/24\n10.0.0.0/8"));
        dialog.OkButton()->click();
        QCOMPARE(messages, QStringList{"地址段太大（最多 /16）：10.0.0.0/8"});
        QVERIFY2(dialog.isVisible() && dialog.result() != QDialog::Accepted, "nothing is sent; the text stays");
        dialog.RangesEdit()->setPlainText(QStringLiteral("10.9.0.0/24 172.16.4.7"));
        dialog.RateBox()->setValue(5000);
        dialog.OkButton()->click();
        QCOMPARE(dialog.result(), int(QDialog::Accepted));
        QCOMPARE(dialog.Ranges().size(), std::size_t{2});
        // A /24 counts all 2^8 = 256 addresses, the first and last included; the single address is
        // a range of its own.
        QCOMPARE(dialog.Ranges()[0].count, 256u);
        QCOMPARE(dialog.Rate(), 5000);
    }
    CRangeScanDlg again;
    QCOMPARE(again.RangesEdit()->toPlainText(), QStringLiteral("10.9.0.0/24 172.16.4.7"));
    QCOMPARE(again.RateBox()->value(), 5000);
}

}  // namespace mavo

QTEST_MAIN(mavo::ScanViewTest)
#include "scan_view_test.moc"
