/*
 * Carries datagrams from a polling thread to the caller through a pair of byte buffers. The thread
 * appends each batch it reads to m_queued under the mutex, and the caller swaps that buffer for
 * its own used-up m_taken and unpacks it without the lock. One eventfd wakes the caller, another
 * ends the thread, and the condition variable holds the thread back while the queue is full.
 */
#include "scan/ReceiveThread.h"

#include <cstring>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace mavo {
namespace {

// Written as raw bytes ahead of each datagram: 45 bytes of data take 53 in the queue, so the next
// header may sit unaligned and is copied out with memcpy.
struct QueuedHeader {
    std::int32_t length;  // -1: the read failed or the datagram did not fit
    std::uint32_t arrivedOn;
};

}  // namespace

ReceiveThread::ReceiveThread(DiscoverySocket& socket) : m_socket(socket) {}

ReceiveThread::~ReceiveThread()
{
    if (m_thread.joinable()) {
        {
            const std::lock_guard lock(m_mutex);
            // Set under the lock, or Queue could test the old value and go to sleep just after the
            // notification.
            m_stopping = true;
        }
        m_roomMade.notify_all();
        // The thread may be blocked in poll rather than in Queue, so both are woken before the
        // join.
        Signal(m_stop);
        m_thread.join();
    }
    // Closed only after the join, as the thread uses both.
    for (const int descriptor : {m_waiting, m_stop})
        if (descriptor >= 0)
            ::close(descriptor);
}

bool ReceiveThread::Start()
{
    if (m_thread.joinable())
        return true;
    m_waiting = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    m_stop = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (m_waiting < 0 || m_stop < 0 || m_socket.Descriptors().empty())
        return false;
    try {
        m_thread = std::thread(&ReceiveThread::Run, this);
    } catch (const std::system_error&) {
        return false;
    }
    return true;
}

void ReceiveThread::Signal(int descriptor)
{
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = ::write(descriptor, &one, sizeof one);
}

void ReceiveThread::Run()
{
    auto batch = std::make_unique<DatagramBatch>();
    std::vector<pollfd> watched{{m_stop, POLLIN, 0}};
    for (const int fd : m_socket.Descriptors())
        watched.push_back({fd, POLLIN, 0});
    for (;;) {
        if (::poll(watched.data(), watched.size(), -1) < 0)
            continue;  // a signal
        if (watched[0].revents)
            return;
        // Everything that has arrived, a batch a system call, until the socket is empty.
        do {
            m_socket.ReceiveBatch(*batch);
            if (batch->count > 0 && !Queue(*batch))
                return;
        } while (batch->count == DatagramBatch::kCapacity);
    }
}

bool ReceiveThread::Queue(const DatagramBatch& batch)
{
    std::unique_lock lock(m_mutex);
    // The size is tested once a batch, so the queue may pass the limit by up to one batch.
    m_roomMade.wait(lock, [this] { return m_stopping || m_queued.size() < kMaxQueuedBytes; });
    if (m_stopping)
        return false;
    const bool wasEmpty = m_queued.empty();
    for (std::size_t i = 0; i < batch.count; ++i) {
        const DatagramBatch::Datagram& datagram = batch.datagrams[i];
        const QueuedHeader header{static_cast<std::int32_t>(datagram.length), datagram.arrivedOn};
        const auto* headerBytes = reinterpret_cast<const std::uint8_t*>(&header);
        m_queued.insert(m_queued.end(), headerBytes, headerBytes + sizeof header);
        if (datagram.length > 0)
            m_queued.insert(m_queued.end(), datagram.bytes.begin(), datagram.bytes.begin() + datagram.length);
    }
    lock.unlock();
    // The caller is told once until it takes what waits.
    if (wasEmpty)
        Signal(m_waiting);
    return true;
}

void ReceiveThread::ReceiveBatch(DatagramBatch& batch)
{
    batch.count = 0;
    if (m_takenAt >= m_taken.size()) {
        std::uint64_t count = 0;
        // The counter is cleared before the swap. The other way round, a batch queued in between
        // would have its signal wiped and wait unnoticed; this way the worst is a wake-up that
        // finds nothing.
        [[maybe_unused]] const ssize_t read = ::read(m_waiting, &count, sizeof count);
        m_taken.clear();
        m_takenAt = 0;
        {
            const std::lock_guard lock(m_mutex);
            m_taken.swap(m_queued);
        }
        m_roomMade.notify_one();
    }
    while (m_takenAt < m_taken.size() && batch.count < DatagramBatch::kCapacity) {
        QueuedHeader header{};
        std::memcpy(&header, m_taken.data() + m_takenAt, sizeof header);
        m_takenAt += sizeof header;
        DatagramBatch::Datagram& datagram = batch.datagrams[batch.count++];
        datagram.length = header.length;
        datagram.arrivedOn = header.arrivedOn;
        if (header.length > 0) {
            std::memcpy(datagram.bytes.data(), m_taken.data() + m_takenAt, static_cast<std::size_t>(header.length));
            m_takenAt += static_cast<std::size_t>(header.length);
        }
    }
    // Left over for the next turn: the caller must hear of it again.
    if (m_takenAt < m_taken.size())
        Signal(m_waiting);
}

}  // namespace mavo
