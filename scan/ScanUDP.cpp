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
    if (!m_socket.Create())
        return false;
    m_notifier = new QSocketNotifier(m_socket.Descriptor(), QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &ScanUDP::OnReadable);
    return true;
}

std::ptrdiff_t ScanUDP::Receive(std::uint8_t* buffer, std::size_t capacity, unsigned* arrivedOn)
{
    const std::ptrdiff_t length = m_socket.Receive(buffer, capacity, arrivedOn);
    if (m_notifier)
        m_notifier->setEnabled(true);
    return length;
}

void ScanUDP::OnReadable()
{
    // Level-triggered: quiet until the view has read this datagram.
    m_notifier->setEnabled(false);
    emit DatagramWaiting();
}

}  // namespace mavo
