#include "scan/ScanUDP.h"

#include <QSocketNotifier>

namespace mavo {

ScanUDP::ScanUDP(DatagramEndpoint destination, int receiveBufferBytes, QObject* parent)
    : QObject(parent), m_socket(destination, receiveBufferBytes)
{
}

ScanUDP::~ScanUDP()
{
    // The notifier goes before the socket closes: it must not watch a closed descriptor, whose
    // number the next socket may reuse.
    delete m_notifier;
}

bool ScanUDP::Create()
{
    if (m_notifier)
        return true;
    if (!m_socket.Create() || !m_reader.Start())
        return false;
    m_notifier = new QSocketNotifier(m_reader.WaitingDescriptor(), QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &ScanUDP::OnReadable);
    return true;
}

void ScanUDP::ReceiveBatch(DatagramBatch& batch)
{
    m_reader.ReceiveBatch(batch);
    if (m_notifier)
        m_notifier->setEnabled(true);
}

void ScanUDP::OnReadable()
{
    // Level-triggered: quiet until the view has read.
    m_notifier->setEnabled(false);
    emit DatagramWaiting();
}

}  // namespace mavo
