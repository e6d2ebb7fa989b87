/*
 * Runs a TLS client over a connected socket without blocking. Start must succeed first; Handshake
 * is then called until it returns Done or Failed, and after Done the stream goes through Send,
 * Push and Receive. During SSL_connect OpenSSL calls back into the object, where OnVerify applies
 * either the pins or the chain's verdict and keeps what it saw for HandshakeFailure to put into
 * words. Calls that stall record through Waits which way the socket must become ready. Bytes
 * accepted by Send but not yet written stay in m_unsent and go out before newer ones.
 */
#include "lumod/TlsLayer.h"

#include "common/Ipv4Text.h"
#include "lumod/TlsSocket.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <sys/socket.h>
#include <sys/stat.h>

namespace lumo {
namespace {

// One record's worth: what OpenSSL may keep from one call and want again on the retry.
constexpr std::size_t kRecord = 16 * 1024;
constexpr const char* kWantsCertificate = "the device wants a client certificate (tls_cert and tls_key)";

// What OpenSSL last said went wrong, for a message.
std::string OpenSslReason()
{
    // This reads the oldest queued error and leaves it there. The queue belongs to the thread, so
    // callers clear it before an OpenSSL call, or an earlier failure would be reported instead.
    const unsigned long code = ERR_peek_error();
    const char* reason = code ? ERR_reason_error_string(code) : nullptr;
    return reason ? reason : "unknown reason";
}

// Hashes the encoded public key, not the certificate, so a certificate renewed with the same key
// keeps its pin. Returns an empty string when the key cannot be encoded.
std::string Pin(X509* certificate)
{
    unsigned char* der = nullptr;
    const int length = i2d_PUBKEY(X509_get0_pubkey(certificate), &der);
    if (length <= 0)
        return {};
    unsigned char digest[32];
    unsigned int digestLength = 0;
    EVP_Digest(der, static_cast<std::size_t>(length), digest, &digestLength, EVP_sha256(), nullptr);
    OPENSSL_free(der);
    // Base64 turns the 32 digest bytes into 44 characters and a terminator, which fit in 64.
    unsigned char text[64];
    const int textLength = EVP_EncodeBlock(text, digest, static_cast<int>(digestLength));
    return "sha256//" + std::string(reinterpret_cast<const char*>(text), static_cast<std::size_t>(textLength));
}

// A name as one line, with the device's unprintable bytes escaped by OpenSSL.
std::string OneLine(const X509_NAME* name)
{
    char text[512];
    return X509_NAME_oneline(name, text, sizeof text) ? text : "";
}

std::string TimeText(const ASN1_TIME* time)
{
    tm parts{};
    if (!ASN1_TIME_to_tm(time, &parts))
        return "?";
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S UTC", &parts);
    return text;
}

PresentedCertificate Described(X509* certificate)
{
    return {OneLine(X509_get_subject_name(certificate)), OneLine(X509_get_issuer_name(certificate)),
            TimeText(X509_get0_notBefore(certificate)), TimeText(X509_get0_notAfter(certificate)), Pin(certificate)};
}

// OpenSSL passes only the store context, so the layer is reached in two steps: from the context to
// its SSL, then to the app data that Start put there.
int Verify(int preverified, X509_STORE_CTX* store)
{
    SSL* ssl = static_cast<SSL*>(X509_STORE_CTX_get_ex_data(store, SSL_get_ex_data_X509_STORE_CTX_idx()));
    return static_cast<TlsLayer*>(SSL_get_app_data(ssl))->OnVerify(preverified, store);
}

// Installed only when no certificate is configured, so a call means the device asked for one that
// the port lacks.
int CertificateAsked(SSL* ssl, X509**, EVP_PKEY**)
{
    static_cast<TlsLayer*>(SSL_get_app_data(ssl))->OnCertificateAsked();
    return 0;  // none to give: the device decides whether it goes on without
}

// Reasons OpenSSL gives when the bytes received do not parse as the TLS record it expected.
bool IsClearText(int reason)
{
    switch (reason) {
    case SSL_R_WRONG_VERSION_NUMBER:
    case SSL_R_PACKET_LENGTH_TOO_LONG:
    case SSL_R_RECORD_LENGTH_MISMATCH:
    case SSL_R_HTTP_REQUEST:
    case SSL_R_HTTPS_PROXY_REQUEST:
        return true;
    default:
        return false;
    }
}

}  // namespace

bool CheckKeyFile(const std::string& path, std::string& error)
{
    // stat follows symbolic links, so the type and mode judged are those of the target.
    struct stat about {};
    if (::stat(path.c_str(), &about) != 0) {
        error = path + ": " + std::strerror(errno);
        return false;
    }
    if (!S_ISREG(about.st_mode)) {
        error = path + ": a key must be a regular file";
        return false;
    }
    // Any permission bit for group or others refuses the key: 0640 and 0604 fail, 0600 and 0400
    // pass.
    if (about.st_mode & (S_IRWXG | S_IRWXO)) {
        char mode[8];
        std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(about.st_mode & 07777));
        error = path + ": others may read this key (mode " + mode + "); it is not used until only its owner may (chmod 600)";
        return false;
    }
    return true;
}

TlsLayer::~TlsLayer()
{
    // Frees the BIO too, which the SSL owns since SSL_set_bio. Both calls accept null, so a layer
    // whose Start failed early, or never ran, is destroyed the same way.
    SSL_free(m_ssl);
    SSL_CTX_free(m_context);
}

bool TlsLayer::Start(int fd, std::uint32_t address, const TlsOptions& options, Clock::time_point now,
                     std::string& error)
{
    m_socket.fd = fd;
    m_options = options;
    m_address = mavo::FormatIp(address);
    if (options.cert.empty() != options.key.empty()) {
        error = "tls_cert and tls_key go together";
        return false;
    }
    // Checked before OpenSSL opens the key further down.
    if (!options.key.empty() && !CheckKeyFile(options.key, error))
        return false;
    ERR_clear_error();
    m_context = SSL_CTX_new(TLS_client_method());
    if (!m_context) {
        error = "TLS: " + OpenSslReason();
        return false;
    }
    SSL_CTX_set_min_proto_version(m_context, TLS1_2_VERSION);
    // Device servers make a new context for each connection: a session kept would never resume.
    SSL_CTX_set_session_cache_mode(m_context, SSL_SESS_CACHE_OFF);
    // A device that closes without close_notify ends the stream as a plain close would.
    SSL_CTX_set_options(m_context, SSL_OP_NO_TICKET | SSL_OP_IGNORE_UNEXPECTED_EOF);
    // A retry writes from m_unsent, not from the caller's buffer; without the moving-buffer mode
    // OpenSSL rejects a retry from another address. Partial writes let SSL_write report a finished
    // part instead of holding out for the whole.
    SSL_CTX_set_mode(m_context, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
    // A record's header and body in one read, and whatever more the socket holds: a read that
    // comes back short has emptied the socket, and no further read is needed to find it empty.
    SSL_CTX_set_read_ahead(m_context, 1);
    // With pins no trust store is loaded, since OnVerify then decides by the device's key alone.
    if (options.pins.empty()) {
        const bool loaded = options.ca.empty() ? SSL_CTX_set_default_verify_paths(m_context) == 1
                                               : SSL_CTX_load_verify_locations(m_context, options.ca.c_str(), nullptr) == 1;
        if (!loaded) {
            error = (options.ca.empty() ? "the system's trust store" : "tls_ca " + options.ca) + ": " + OpenSslReason();
            return false;
        }
    }
    if (!options.cert.empty()) {
        if (SSL_CTX_use_certificate_chain_file(m_context, options.cert.c_str()) != 1) {
            error = "tls_cert " + options.cert + ": " + OpenSslReason();
            return false;
        }
        // The certificate is loaded first, so that the key can be checked against it.
        if (SSL_CTX_use_PrivateKey_file(m_context, options.key.c_str(), SSL_FILETYPE_PEM) != 1 ||
            SSL_CTX_check_private_key(m_context) != 1) {
            error = "tls_key " + options.key + ": " + OpenSslReason();
            return false;
        }
    } else {
        SSL_CTX_set_client_cert_cb(m_context, CertificateAsked);
    }
    m_ssl = SSL_new(m_context);
    BIO* bio = m_ssl ? SocketBio(m_socket) : nullptr;
    if (!bio) {
        error = "TLS: " + OpenSslReason();
        return false;
    }
    // One BIO serves both directions, and the SSL takes over its single reference.
    SSL_set_bio(m_ssl, bio, bio);
    // Must be set before the handshake, because both callbacks cast this pointer without a check.
    SSL_set_app_data(m_ssl, this);
    SSL_set_connect_state(m_ssl);
    SSL_set_verify(m_ssl, SSL_VERIFY_PEER, Verify);
    in_addr named{};
    // A name may be written as an IPv4 address. It is then compared with the certificate's IP
    // entries and not sent as the server name, which is for host names only.
    const bool nameIsAddress = !options.name.empty() && ::inet_pton(AF_INET, options.name.c_str(), &named) == 1;
    if (!options.name.empty() && !nameIsAddress)
        SSL_set_tlsext_host_name(m_ssl, options.name.c_str());
    if (options.pins.empty()) {
        X509_VERIFY_PARAM* check = SSL_get0_param(m_ssl);
        if (!options.name.empty() && !nameIsAddress) {
            SSL_set1_host(m_ssl, options.name.c_str());
        } else {
            // named.s_addr is already in network order, while `address` is in host order and needs
            // htonl. With no name set, the certificate must be for the address connected to.
            const std::uint32_t ip = nameIsAddress ? named.s_addr : htonl(address);
            X509_VERIFY_PARAM_set1_ip(check, reinterpret_cast<const unsigned char*>(&ip), sizeof ip);
        }
    }
    m_status.verifiedBy = !options.pins.empty() ? "pin" : options.ca.empty() ? "system" : "ca";
    // Both limits count from the same moment, so the listening time is part of the handshake's ten
    // seconds.
    m_listenUntil = now + kListenFirst;
    m_handshakeBy = now + kHandshakeTime;
    m_bWantsRead = true;
    return true;
}

TlsLayer::Step TlsLayer::Handshake(Clock::time_point now, std::string& error)
{
    if (m_listenUntil) {
        char first = 0;
        // MSG_PEEK only looks: the byte stays in the socket, and nothing has been sent yet.
        const ssize_t got = ::recv(m_socket.fd, &first, 1, MSG_PEEK | MSG_DONTWAIT);
        if (got > 0) {
            error = "the device spoke clear text, not TLS (it spoke first)";
            return Step::Failed;
        }
        // EAGAIN is the silence hoped for; a close or any other error ends the attempt.
        if (got == 0 || errno != EAGAIN) {
            error = got == 0 ? "the device closed the connection before the TLS handshake"
                             : std::string("TLS handshake: ") + std::strerror(errno);
            return Step::Failed;
        }
        if (now < *m_listenUntil)
            return Step::Waiting;
        // The listening stage ends for good, and later calls go straight to the deadline and
        // SSL_connect.
        m_listenUntil.reset();
    }
    if (now >= m_handshakeBy) {
        error = "TLS handshake: no answer within " + std::to_string(kHandshakeTime.count()) + " s";
        return Step::Failed;
    }
    ERR_clear_error();
    const int result = SSL_connect(m_ssl);
    // Under TLS 1.3 the device judges the client after the client's part of the handshake is
    // done: one that asked for a certificate it did not get refuses only with its first record,
    // and what was sent before it would be lost.
    if (result == 1 && m_bCertificateAsked) {
        error = kWantsCertificate;
        return Step::Failed;
    }
    if (result == 1) {
        m_bWantsRead = m_bWantsWrite = false;
        m_status.version = SSL_get_version(m_ssl);
        m_status.cipher = SSL_get_cipher_name(m_ssl);
        // The maximum stands for no limit, and Deadline returns nothing from here on.
        m_handshakeBy = Clock::time_point::max();
        return Step::Done;
    }
    if (Waits(result))
        return Step::Waiting;
    // The message is built from the error queue, so the queue is cleared only afterwards.
    error = HandshakeFailure(result);
    ERR_clear_error();
    return Step::Failed;
}

std::optional<TlsLayer::Clock::time_point> TlsLayer::Deadline() const
{
    // While listening, its end comes before the handshake's limit, so it is the next time to wake.
    if (m_listenUntil)
        return m_listenUntil;
    if (m_handshakeBy != Clock::time_point::max())
        return m_handshakeBy;
    return std::nullopt;
}

// OpenSSL calls this for the certificates of the chain; 1 lets the check go on and 0 ends the
// handshake.
int TlsLayer::OnVerify(int preverified, void* storeContext)
{
    auto* store = static_cast<X509_STORE_CTX*>(storeContext);
    // The chain is checked from its top down, and a refusal above the device's own certificate
    // ends the check before its turn: it is described at the first call.
    if (m_presented.pin.empty()) {
        // X509_STORE_CTX_get0_cert gives the device's own certificate at whatever depth the call
        // is made.
        m_presented = Described(X509_STORE_CTX_get0_cert(store));
        m_status.pin = m_presented.pin;
        m_status.peer = m_presented.subject;
    }
    const int depth = X509_STORE_CTX_get_error_depth(store);
    if (m_options.pins.empty()) {
        // Only the first refusal is kept, with its own certificate: if the issuer at depth 1 has
        // expired, the message must give that one's date, not the device's.
        if (!preverified && !m_refused)
            m_refused = Refusal{depth, Described(X509_STORE_CTX_get_current_cert(store))};
        return preverified;
    }
    // With pins, certificates above the device's own pass whatever OpenSSL found; the decision
    // falls at depth 0.
    if (depth != 0)
        return 1;
    // A pinned key is trusted whatever its chain, name or dates say.
    m_bPinRefused = std::find(m_options.pins.begin(), m_options.pins.end(), m_status.pin) == m_options.pins.end();
    return m_bPinRefused ? 0 : 1;
}

std::string TlsLayer::HandshakeFailure(int code)
{
    const std::string presented = "; it presented " + m_status.pin + " (" + m_status.peer + ")";
    // Tested before OpenSSL's verdict, which speaks of the chain and not of the pin.
    if (m_bPinRefused)
        return "not trusted: no tls_pin names its key" + presented;
    // With no refusal on record, the message speaks of the device's own certificate.
    const Refusal refused = m_refused.value_or(Refusal{0, m_presented});
    const std::string whose = refused.depth == 0 ? std::string("the device's certificate")
                                                 : "the certificate of " + refused.certificate.subject +
                                                       " in the device's chain";
    switch (const long verified = SSL_get_verify_result(m_ssl)) {
    case X509_V_OK:
        break;
    case X509_V_ERR_CERT_HAS_EXPIRED:
        return whose + " expired on " + refused.certificate.validUntil + presented;
    case X509_V_ERR_CERT_NOT_YET_VALID:
        return whose + " is not valid before " + refused.certificate.validFrom + presented;
    case X509_V_ERR_HOSTNAME_MISMATCH:
    case X509_V_ERR_IP_ADDRESS_MISMATCH:
        return "name mismatch: the certificate is not for " + (m_options.name.empty() ? m_address : m_options.name) +
               presented;
    default:
        return std::string("not trusted: ") + X509_verify_cert_error_string(verified) + presented;
    }
    const int reason = ERR_GET_REASON(ERR_peek_error());
    // Comes before the alerts, as a device that misses a certificate often sends only a general
    // one.
    if (m_bCertificateAsked)
        return kWantsCertificate;
    if (IsClearText(reason))
        return "the device's answer is not TLS (clear text, or another protocol)";
    // The protocol version alert also lies in the alert range below, so it must be tested first to
    // get this clearer message.
    if (reason == SSL_R_UNSUPPORTED_PROTOCOL || reason == SSL_R_TLSV1_ALERT_PROTOCOL_VERSION)
        return "the device speaks no TLS version from 1.2 on";
    // OpenSSL names an alert after the protocol that defined it ("sslv3 alert handshake failure").
    if (reason >= SSL_AD_REASON_OFFSET && reason < SSL_AD_REASON_OFFSET + 256)
        return std::string("the device refused the TLS handshake: ") +
               SSL_alert_desc_string_long(reason - SSL_AD_REASON_OFFSET);
    if (ERR_peek_error() != 0)
        return "TLS handshake failed: " + OpenSslReason();
    // The socket failed or closed under the handshake.
    if (SSL_get_error(m_ssl, code) == SSL_ERROR_SYSCALL && errno != 0)
        return std::string("TLS handshake: ") + std::strerror(errno);
    // Reached when OpenSSL queued no error and no socket error is known.
    return "the device closed the connection during the TLS handshake";
}

bool TlsLayer::Waits(int result)
{
    const int error = SSL_get_error(m_ssl, result);
    // The direction need not match the call: TLS may have to read before a write can go on, or the
    // reverse. On a real failure both flags end up false.
    m_bWantsRead = error == SSL_ERROR_WANT_READ;
    m_bWantsWrite = error == SSL_ERROR_WANT_WRITE;
    return m_bWantsRead || m_bWantsWrite;
}

long TlsLayer::Send(const char* bytes, std::size_t length)
{
    // Older bytes go first, or the stream would be out of order.
    if (!Push())
        return -1;
    if (!m_unsent.empty() || length == 0)
        return 0;
    // One call takes at most 16384 bytes, which also bounds what m_unsent can hold.
    const std::size_t chunk = std::min(length, kRecord);
    ERR_clear_error();
    const int sent = SSL_write(m_ssl, bytes, static_cast<int>(chunk));
    if (sent > 0) {
        m_bWantsRead = m_bWantsWrite = false;
        return sent;
    }
    if (Waits(sent)) {
        // OpenSSL has made a record of them and must be handed the same bytes again.
        m_unsent.assign(bytes, chunk);
        // Reported as taken though still unwritten, so the caller must not offer them again. Given
        // 20000 bytes and a full socket, this returns 16384 and the caller comes back with the
        // other 3616.
        return static_cast<long>(chunk);
    }
    m_failure = "TLS: " + OpenSslReason();
    return -1;
}

// True means no failure, not that all is out: a stalled write also returns true, and Unsent tells
// how much is left.
bool TlsLayer::Push()
{
    while (!m_unsent.empty()) {
        ERR_clear_error();
        const int sent = SSL_write(m_ssl, m_unsent.data(), static_cast<int>(m_unsent.size()));
        if (sent > 0) {
            // A partial write removes only what was accepted, and the loop goes on with the rest.
            m_unsent.erase(0, static_cast<std::size_t>(sent));
            m_bWantsRead = m_bWantsWrite = false;
            continue;
        }
        if (Waits(sent))
            return true;
        m_failure = "TLS: " + OpenSslReason();
        return false;
    }
    return true;
}

long TlsLayer::Receive(std::uint8_t* buffer, std::size_t size)
{
    ERR_clear_error();
    // Cleared first, so that a true value afterwards speaks of this read alone.
    m_socket.emptied = false;
    // SSL_read takes an int, so a larger size is capped before the cast.
    const int got = SSL_read(m_ssl, buffer, static_cast<int>(std::min<std::size_t>(size, 1u << 30)));
    m_bReadWaits = false;
    if (got > 0) {
        m_bWantsRead = m_bWantsWrite = false;
        // Both must hold: the socket has run empty, and OpenSSL keeps no bytes of its own,
        // decrypted or not.
        m_bDrained = m_socket.emptied && SSL_has_pending(m_ssl) == 0;
        return got;
    }
    m_bDrained = false;
    const int error = SSL_get_error(m_ssl, got);
    // The device sent close_notify, reported as 0 like the end of a plain stream.
    if (error == SSL_ERROR_ZERO_RETURN)
        return 0;
    if (Waits(got)) {
        m_bReadWaits = true;
        // Makes a stall look like that of a non-blocking socket, even when TLS waits to write.
        errno = EAGAIN;
        return -1;
    }
    // No OpenSSL error is queued, so errno decides: set means a socket failure, zero means the
    // stream ended.
    if (error == SSL_ERROR_SYSCALL && ERR_peek_error() == 0)
        return errno ? -1 : 0;
    m_failure = "TLS: " + OpenSslReason();
    // Set after the message is built, since building it could change errno.
    errno = EPROTO;
    return -1;
}

bool TlsLayer::HasPending() const
{
    // SSL_has_pending also counts an incomplete record. After a read that stalled on one,
    // m_bReadWaits keeps this false; otherwise the caller would read again and again with no
    // progress.
    return m_ssl && !m_bReadWaits && SSL_has_pending(m_ssl) == 1;
}

void TlsLayer::Finish()
{
    // close_notify goes out once, so a repeated call does nothing.
    if (SSL_get_shutdown(m_ssl) & SSL_SENT_SHUTDOWN)
        return;
    ERR_clear_error();
    // The result is not examined: this is a single attempt and does not wait for the device's own
    // close_notify. The queue is cleared afterwards so that no error lingers for the thread's next
    // OpenSSL call.
    SSL_shutdown(m_ssl);
    ERR_clear_error();
}

}  // namespace lumo
