#pragma once
// TLS between the device's socket and the link session: the session reads and writes through
// it as it would through the socket. Non-blocking: each call does what the socket allows now
// and says which way the socket must next be ready. The device is verified before the
// handshake counts as done, so that nothing of the port's reaches a device not trusted.

#include "lumo/ServiceProtocol.h"
#include "lumod/ServiceConfig.h"
#include "lumod/TlsSocket.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

using SSL = struct ssl_st;
using SSL_CTX = struct ssl_ctx_st;

namespace lumo {

// The certificate a device presented, as far as its handshake got.
struct PresentedCertificate {
    std::string subject;
    std::string issuer;
    std::string validFrom;
    std::string validUntil;
    std::string pin;  // "sha256//" and the base64 of its public key's SHA-256
};

// Whether `path` may hold a private key: a regular file that no one but its owner may read
// or write (as ssh judges keys). False with the reason.
bool CheckKeyFile(const std::string& path, std::string& error);

class TlsLayer {
public:
    using Clock = std::chrono::steady_clock;
    // How long a device has to complete the handshake once connected.
    static constexpr auto kHandshakeTime = std::chrono::seconds(10);
    // A device that speaks TLS says nothing before it is greeted; one that greets first speaks
    // clear text, and is told apart before it is sent anything.
    static constexpr auto kListenFirst = std::chrono::milliseconds(150);

    enum class Step { Done, Waiting, Failed };

    TlsLayer() = default;
    ~TlsLayer();
    TlsLayer(const TlsLayer&) = delete;
    TlsLayer& operator=(const TlsLayer&) = delete;

    // Prepares the handshake over the connected socket `fd` to the device at `address` (host
    // order). False with the reason when the settings cannot be used.
    bool Start(int fd, std::uint32_t address, const TlsOptions& options, Clock::time_point now, std::string& error);
    // Carries the handshake on as far as the socket allows; Failed with the reason, also when
    // the device took too long.
    Step Handshake(Clock::time_point now, std::string& error);
    // When Handshake must be called even if the socket says nothing.
    std::optional<Clock::time_point> Deadline() const;

    // As DeviceSocket::Send: bytes taken (they are then the layer's to get out), 0 while it
    // still holds bytes the socket had no room for, -1 on failure (Failure() says why).
    long Send(const char* bytes, std::size_t length);
    // Puts out what Send took and the socket had no room for; false on failure.
    bool Push();
    // As DeviceSocket::Receive; errno is EPROTO when TLS failed (Failure() says why).
    long Receive(std::uint8_t* buffer, std::size_t size);
    // Whether the last Receive took all the socket had and left nothing inside: a further one
    // would find nothing before the socket announces more.
    bool Drained() const { return m_bDrained; }
    // Bytes taken by Send and not yet handed to the socket.
    std::size_t Unsent() const { return m_unsent.size(); }
    // Bytes waiting inside that the socket will not announce; not those the last read could
    // not go on with (the start of a record), which wait for the socket as it did.
    bool HasPending() const;
    // Whether the last call that could not go on waits for the socket to take bytes, or to
    // bring some.
    bool WantsWrite() const { return m_bWantsWrite; }
    bool WantsRead() const { return m_bWantsRead; }
    // Tells the device the stream ends here (close_notify).
    void Finish();

    const TlsStatus& Status() const { return m_status; }
    const PresentedCertificate& Presented() const { return m_presented; }
    const std::string& Failure() const { return m_failure; }

    // Called by OpenSSL while it checks the device's chain.
    int OnVerify(int preverified, void* storeContext);
    void OnCertificateAsked() { m_bCertificateAsked = true; }

private:
    // What went wrong in a handshake that OpenSSL ended with `code`.
    std::string HandshakeFailure(int code);
    // Notes what the last call waits for; false when it failed.
    bool Waits(int result);

    SSL_CTX* m_context = nullptr;
    SSL* m_ssl = nullptr;
    TlsSocket m_socket;
    TlsOptions m_options;
    std::string m_address;
    std::optional<Clock::time_point> m_listenUntil;  // before the greeting is sent
    Clock::time_point m_handshakeBy;
    std::string m_unsent;  // taken by Send; OpenSSL wants the same bytes again after a retry
    bool m_bWantsWrite = false;
    bool m_bWantsRead = false;
    bool m_bCertificateAsked = false;  // and the port has none to give
    bool m_bPinRefused = false;
    bool m_bReadWaits = false;  // the last read could not go on before the socket is ready
    bool m_bDrained = false;
    // The first certificate of the chain that did not pass, and how far above the device's own.
    struct Refusal {
        int depth;
        PresentedCertificate certificate;
    };
    std::optional<Refusal> m_refused;
    TlsStatus m_status;
    PresentedCertificate m_presented;
    std::string m_failure;
};

}  // namespace lumo
