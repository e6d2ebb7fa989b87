#pragma once
// Turns SIGTERM, SIGINT and SIGHUP into a Qt signal in the event loop, where the program can
// close as its close command does; a handler itself may do almost nothing safely.

#include <QObject>

class QSocketNotifier;

namespace mavo {

class TerminationSignals : public QObject {
    Q_OBJECT
public:
    explicit TerminationSignals(QObject* parent = nullptr);
    ~TerminationSignals() override;

signals:
    void Received(int signalNumber);

private:
    void OnReadable();

    QSocketNotifier* m_notifier = nullptr;
};

}  // namespace mavo
