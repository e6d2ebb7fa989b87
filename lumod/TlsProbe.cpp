/*
 * Drives one connection and its TLS handshake to an end on the calling thread. ProbeCertificate
 * connects first, then repeats the handshake step, with Await sleeping in poll between steps until
 * the socket is ready or time runs out. What the device presented is read from the TLS layer at
 * the end, whether the handshake succeeded or was refused.
 */
#include "lumod/TlsProbe.h"

#include "lumod/DeviceSocket.h"

#include <cerrno>
#include <cstring>
#include <poll.h>

namespace lumo {
namespace {

// Waits for the socket to be ready for `events` until `until`; false when the time ran out.
bool Await(int fd, short events, TlsLayer::Clock::time_point until)
{
    for (;;) {
        // Rounding up keeps a remainder of 0.4 ms as 1 ms; rounded down it would be 0 and end the
        // wait early. An interrupted poll comes back here, so it resumes with only the time still
        // left.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - TlsLayer::Clock::now()).count();
        if (left <= 0)
            return false;
        pollfd watched{fd, events, 0};
        const int ready = ::poll(&watched, 1, static_cast<int>(left));
        if (ready > 0)
            return true;
        if (ready < 0 && errno != EINTR)
            return false;
    }
}

}  // namespace

std::optional<Probed> ProbeCertificate(std::uint32_t address, std::uint16_t port, TlsOptions options,
                                       std::chrono::seconds limit, std::string& error)
{
    const auto until = TlsLayer::Clock::now() + limit;
    DeviceSocket socket;
    int failure = 0;
    const DeviceSocket::Start start = socket.Connect(address, port, static_cast<int>(limit.count()), failure);
    if (start == DeviceSocket::Start::InProgress) {
        if (!Await(socket.Fd(), POLLOUT, until)) {
            error = "no answer within " + std::to_string(limit.count()) + " s";
            return std::nullopt;
        }
        failure = socket.ConnectResult();
    }
    if (start == DeviceSocket::Start::Failed || failure != 0) {
        error = std::strerror(failure);
        return std::nullopt;
    }
    options.pins.clear();  // what the port's other settings make of the device
    TlsLayer tls;
    if (!tls.Start(socket.Fd(), address, options, TlsLayer::Clock::now(), error))
        return std::nullopt;
    for (;;) {
        std::string reason;
        const TlsLayer::Step step = tls.Handshake(TlsLayer::Clock::now(), reason);
        if (step == TlsLayer::Step::Done) {
            tls.Finish();
            return Probed{tls.Presented(), {}};
        }
        if (step == TlsLayer::Step::Failed) {
            // A refusal after the certificate came is still a result; without a pin there is
            // nothing to show, so only the reason goes back.
            if (tls.Presented().pin.empty()) {
                error = reason;
                return std::nullopt;
            }
            return Probed{tls.Presented(), reason};
        }
        // Sleeps to the earlier of the two times: with the layer's deadline 3 s away and 10 s of
        // the limit left, for at most 3 s.
        const auto next = tls.Deadline().value_or(until);
        Await(socket.Fd(), tls.WantsWrite() ? POLLOUT : POLLIN, std::min(next, until));
    }
}

}  // namespace lumo
