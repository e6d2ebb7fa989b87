#pragma once
// The device's end of a port: a non-blocking TCP connection to the device server, with
// keep-alive for an idle link and a check that tells a dead peer from one that is alive but
// has stopped reading.

#include <chrono>
#include <cstddef>
#include <cstdint>

namespace lumo {

// Bytes the kernel may hold for the device that it has not yet put on the wire. Without a
// bound its send buffer grows to megabytes on a fast path, which a device at serial speed
// takes minutes to read: the application's writes would seem done, and its close's wait run
// out, long before the device has the bytes.
constexpr std::size_t kKernelUnsentLimit = 16 * 1024;
// How many more bytes the kernel may be given for `fd` now.
std::size_t KernelRoom(int fd);

class DeviceSocket {
public:
    enum class Start { Connected, InProgress, Failed };

    DeviceSocket() = default;
    ~DeviceSocket() { Close(); }
    DeviceSocket(const DeviceSocket&) = delete;
    DeviceSocket& operator=(const DeviceSocket&) = delete;

    // Starts connecting to `address` (host order); `error` holds errno when it failed at once.
    Start Connect(std::uint32_t address, std::uint16_t port, int keepAliveSeconds, int& error);
    // Probes an idle link every `seconds`, and gives it up after the third goes unanswered.
    void SetKeepAlive(int seconds);
    // 0 once connected, else the errno the attempt ended with.
    int ConnectResult() const;
    // Bytes sent, 0 when the way is full for now; -1 with errno on failure.
    long Send(const char* bytes, std::size_t length);
    // Bytes received, 0 when the device closed the connection; -1 with errno (EAGAIN: none now).
    long Receive(std::uint8_t* buffer, std::size_t size);
    // Whether bytes handed to the kernel still wait to be acknowledged, and the peer has
    // acknowledged nothing for `silence`: the peer or the way to it is dead. A peer that
    // keeps its window shut still answers the kernel's window probes, so it never counts.
    bool PeerSilent(std::chrono::milliseconds silence) const;
    // Takes a connected socket a predecessor handed over (owned from now on); false (and
    // closed) when it is no TCP connection to `address` (host order) and `port`.
    bool Adopt(int fd, std::uint32_t address, std::uint16_t port);
    // Bytes handed to the kernel that the peer has not acknowledged yet.
    std::size_t Unacknowledged() const;
    // No more bytes from us; the peer's may still come.
    void ShutWrite();
    void Close();
    // Closes with a reset: what the kernel still holds for the peer is thrown away.
    void Abort();

    int Fd() const { return m_fd; }
    bool IsOpen() const { return m_fd >= 0; }

private:
    int m_fd = -1;
};

}  // namespace lumo
