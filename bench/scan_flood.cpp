// A scan of thousands of simulated devices that all answer within milliseconds of each request,
// as on a busy LAN. Reports when the last device was listed, the longest time the
// user-interface thread went without handling its events, and the datagrams the kernel dropped.
// The socket asks for a receive buffer of 212992 bytes, what a stock Debian machine allows
// (net.core.rmem_max), whatever this machine allows; --receive-buffer BYTES asks for another.
// Run it inside a private network namespace:
//   tools/netns-run build/bench/scan_flood [--receive-buffer BYTES] [DEVICES [external [RANGE]]]

#include "common/SettingsKeys.h"
#include "controls/CListCtrlEx.h"
#include "res/ResourceIds.h"
#include "scan/CScanDoc.h"
#include "scan/CScanView.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QAction>
#include <QDialog>
#include <QPushButton>
#include <QSettings>
#include <QTimer>

#include <cstdio>

namespace {

// The receive-buffer drops of all UDP sockets of this network namespace.
long long RcvbufErrors()
{
    QFile snmp(QStringLiteral("/proc/net/snmp"));
    if (!snmp.open(QIODevice::ReadOnly))
        return -1;
    // Files under /proc report no size: read them whole rather than testing for their end.
    QList<QByteArray> names;
    for (const QByteArray& line : snmp.readAll().split('\n')) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        if (fields.value(0) != "Udp:")
            continue;
        if (names.isEmpty()) {
            names = fields;
            continue;
        }
        const qsizetype column = names.indexOf("RcvbufErrors");
        return column > 0 ? fields.value(column).toLongLong() : -1;
    }
    return -1;
}

}  // namespace

int main(int argc, char* argv[])
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    QStringList arguments = QApplication::arguments().mid(1);
    int receiveBufferBytes = 212992;
    if (arguments.size() >= 2 && arguments[0] == QStringLiteral("--receive-buffer")) {
        receiveBufferBytes = arguments[1].toInt();
        arguments = arguments.mid(2);
    }
    const int devices = arguments.size() > 0 ? arguments[0].toInt() : 5000;
    // "external": the devices answer from simulators of their own, on other links; with a
    // CIDR range after it, the search goes address by address over that range instead.
    const bool external = arguments.size() > 1 && arguments[1] == QStringLiteral("external");
    const QString range = arguments.value(2);

    QProcess simulator;
    simulator.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    if (!external)
        simulator.start(QStringLiteral(MAVO_DEVSIM),
                        {"--generate", QString::number(devices), "--spread", QStringLiteral("5"),
                         QStringLiteral("--own-addresses")});
    if (!external && !simulator.waitForReadyRead(5000)) {
        std::fputs("scan_flood: the simulator did not start\n", stderr);
        return 1;
    }

    mavo::CScanDoc document;
    mavo::CScanView view(&document, {}, receiveBufferBytes);
    view.SetMessageBoxFunction([](QWidget*, const QString& text) { std::fprintf(stderr, "message: %s\n", qPrintable(text)); });
    view.show();

    QElapsedTimer clock;
    qint64 lastTick = 0;
    qint64 longestStall = 0;
    qint64 allListedAt = -1;
    qint64 lastListedAt = -1;  // when the list last grew
    int listedBefore = 0;
    QTimer heartbeat;  // a stall is the longest gap between two of its ticks
    heartbeat.setTimerType(Qt::PreciseTimer);
    QObject::connect(&heartbeat, &QTimer::timeout, [&] {
        const qint64 now = clock.elapsed();
        longestStall = std::max(longestStall, now - lastTick);
        lastTick = now;
        const int listed = view.List()->GetItemCount();
        if (listed != listedBefore)
            lastListedAt = now;
        listedBefore = listed;
        if (allListedAt < 0 && listed >= devices)
            allListedAt = now;
    });

    long long dropsBefore = 0;
    QTimer::singleShot(200, [&] {
        dropsBefore = RcvbufErrors();
        clock.start();
        heartbeat.start(2);
        if (range.isEmpty()) {
            view.Button(mavo::IDC_SCAN_BUTTON)->click();
            return;
        }
        QSettings().setValue(mavo::setting::kScanRanges, range);
        QSettings().setValue(mavo::setting::kScanRate, mavo::kDefaultRangeRate);
        QTimer::singleShot(0, [] {
            if (auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget()))
                dialog->accept();
        });
        view.CommandAction(mavo::ID_SCAN_RANGES)->trigger();
    });
    QObject::connect(&heartbeat, &QTimer::timeout, [&] {
        if (view.StatusText() == QStringLiteral("扫描结束") && clock.elapsed() > 1000)
            application.quit();
    });
    QApplication::exec();

    const long long drops = RcvbufErrors() - dropsBefore;
    simulator.terminate();
    simulator.waitForFinished(5000);
    const mavo::ScanSummary summary = view.Core().Summary();
    std::printf("receive buffer asked %d, granted %d bytes\n", summary.receiveBuffer.asked, summary.receiveBuffer.granted);
    std::printf("answers refused: stale challenge %d, wrong digest %d, wrong length or type %d\n",
                summary.staleChallenge, summary.wrongDigest, summary.wrongLengthOrType);
    std::printf("devices %d, listed %d, all listed after %lld ms, last listed after %lld ms, scan ended after %lld ms\n",
                devices, view.List()->GetItemCount(), allListedAt, lastListedAt, clock.elapsed());
    std::printf("longest user-interface stall %lld ms, datagrams dropped by the kernel %lld\n", longestStall, drops);
    return view.List()->GetItemCount() == devices ? 0 : 1;
}
