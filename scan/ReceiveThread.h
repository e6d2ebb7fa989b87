#pragma once
// The discovery socket read on a thread of its own. The program otherwise runs on one thread;
// this one departs from that to stop losing answers: a burst of thousands of answers fills a
// stock machine's receive buffer (net.core.rmem_max, 208 KiB) within a millisecond or two,
// and the user-interface thread is now and then busy for longer than that (painting, layout,
// another process holding the CPU), so the kernel dropped answers whatever the reader did
// once it got there. The thread only moves datagrams from the socket into a queue, in order;
// every rule of what is accepted stays with the scan logic on the caller's thread.

#include "scan/DatagramBatch.h"
#include "scan/DiscoverySocket.h"

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

namespace mavo {

class ReceiveThread {
public:
    // What the queue holds at most before the thread stops reading (and the kernel's buffer
    // takes over): some 100,000 discovery answers.
    static constexpr std::size_t kMaxQueuedBytes = 8 * 1024 * 1024;

    explicit ReceiveThread(DiscoverySocket& socket);
    // Stops and joins the thread; the socket must outlive this.
    ~ReceiveThread();
    ReceiveThread(const ReceiveThread&) = delete;
    ReceiveThread& operator=(const ReceiveThread&) = delete;

    // Starts reading the socket, which must be open; false when the thread cannot be made.
    bool Start();
    // Readable while datagrams wait to be taken: the caller's event loop watches it.
    int WaitingDescriptor() const { return m_waiting; }
    // The datagrams read so far, in their order of arrival, up to a batch; a count of 0 when
    // none waits.
    void ReceiveBatch(DatagramBatch& batch);

private:
    void Run();
    // Appends a batch to the queue, waiting while the queue is full; false when told to stop.
    bool Queue(const DatagramBatch& batch);
    void Signal(int descriptor);

    DiscoverySocket& m_socket;
    int m_waiting = -1;  // eventfd: nonzero while the caller has datagrams to take
    int m_stop = -1;     // eventfd: the thread ends
    std::mutex m_mutex;
    std::condition_variable m_roomMade;
    bool m_stopping = false;
    // Each datagram as its length, the interface it came in on, then its bytes.
    std::vector<std::uint8_t> m_queued;  // filled by the thread
    std::vector<std::uint8_t> m_taken;   // handed to the caller, read from m_takenAt
    std::size_t m_takenAt = 0;
    std::thread m_thread;
};

}  // namespace mavo
