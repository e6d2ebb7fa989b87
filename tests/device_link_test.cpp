// The device's end of a port over a real TCP connection on loopback: the way from the device
// never waits on the way to it, in clear text and inside TLS, where every byte also arrives
// once and in order however often the way was full. At a hand-over a TLS link ends once the
// device is quiet, and gives back what it had not written.

#include "lumod/DeviceLink.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <atomic>
#include <optional>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <string>
#include <sys/epoll.h>
#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace lumo {
namespace {

class Listener {
public:
    Listener()
    {
        m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int small = 4096;  // a device server's buffer: the way to it fills soon
        ::setsockopt(m_fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        ::bind(m_fd, reinterpret_cast<sockaddr*>(&address), size);
        ::listen(m_fd, 1);
        ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &size);
        m_port = ntohs(address.sin_port);
    }
    ~Listener()
    {
        for (const int fd : {m_fd, m_device})
            if (fd >= 0)
                ::close(fd);
    }
    std::uint16_t Port() const { return m_port; }
    int Accept() { return m_device = ::accept4(m_fd, nullptr, nullptr, SOCK_CLOEXEC); }

private:
    int m_fd = -1;
    int m_device = -1;
    std::uint16_t m_port = 0;
};

PortSettings RawSettings()
{
    PortSettings settings;
    settings.mapping.keepAlive = 5;
    settings.options.protocol = LinkProtocol::Raw;
    return settings;
}

TEST(DeviceLink, AnEchoIsReadWhileTheWayToTheDeviceIsFull)
{
    Listener listener;
    PortSettings settings = RawSettings();
    DeviceLink link(settings, [](const std::string&) {});
    std::string error;
    const auto now = Clock::now();
    auto outcome = link.Open(INADDR_LOOPBACK, listener.Port(), now, error);
    const int device = listener.Accept();
    ASSERT_GE(device, 0);
    std::string toApp;
    if (outcome == DeviceLink::Outcome::Nothing)
        outcome = link.OnEvents(EPOLLOUT, now, toApp, 64 * 1024, error);
    ASSERT_EQ(outcome, DeviceLink::Outcome::Connected) << error;

    // The device takes nothing: the application's bytes pile up until the wire is full.
    const std::string block(64 * 1024, 'a');
    while (!link.WireFull()) {
        link.Send(block.data(), block.size());
        ASSERT_EQ(link.Flush(error), DeviceLink::Outcome::Nothing) << error;
    }
    // What the device sends meanwhile (its echo) must still be taken: a device that cannot
    // write its echo stops reading, and both sides would wait for each other.
    ASSERT_EQ(::send(device, "echo", 4, 0), 4);
    const auto wanted = link.WantedEvents(true);
    ASSERT_TRUE(wanted);
    EXPECT_TRUE(*wanted & EPOLLIN) << "the device is not read while the way to it is full";
    for (int tries = 0; tries < 100 && toApp.empty(); ++tries) {
        link.OnEvents(EPOLLIN, now, toApp, 64 * 1024, error);
        if (toApp.empty())
            ::usleep(1000);
    }
    EXPECT_EQ(toApp, "echo");
}

// A device's key and self-signed certificate, made here, and the pin of the key.
struct SelfSigned {
    SelfSigned()
    {
        key = EVP_EC_gen("P-256");
        certificate = X509_new();
        ASN1_INTEGER_set(X509_get_serialNumber(certificate), 1);
        X509_gmtime_adj(X509_getm_notBefore(certificate), 0);
        X509_gmtime_adj(X509_getm_notAfter(certificate), 3600);
        X509_set_pubkey(certificate, key);
        X509_NAME* name = X509_get_subject_name(certificate);
        X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("device"), -1, -1, 0);
        X509_set_issuer_name(certificate, name);
        X509_sign(certificate, key, EVP_sha256());
        unsigned char* der = nullptr;
        const int length = i2d_PUBKEY(key, &der);
        unsigned char digest[32];
        EVP_Digest(der, static_cast<std::size_t>(length), digest, nullptr, EVP_sha256(), nullptr);
        OPENSSL_free(der);
        unsigned char text[64];
        const int textLength = EVP_EncodeBlock(text, digest, sizeof digest);
        pin = "sha256//" + std::string(reinterpret_cast<const char*>(text), static_cast<std::size_t>(textLength));
    }
    ~SelfSigned()
    {
        X509_free(certificate);
        EVP_PKEY_free(key);
    }
    EVP_PKEY* key = nullptr;
    X509* certificate = nullptr;
    std::string pin;
};

// Turns of a link until it is connected (or failed), its handshake made against a device
// that makes its own meanwhile.
DeviceLink::Outcome Establish(DeviceLink& link, DeviceLink::Outcome outcome, std::string& toApp, std::string& error)
{
    for (int turns = 0; turns < 5000 && outcome == DeviceLink::Outcome::Nothing; ++turns) {
        const auto now = Clock::now();
        const auto due = link.Deadline();
        outcome = due && *due <= now ? link.OnTime(now, error)
                                     : link.OnEvents(EPOLLIN | EPOLLOUT, now, toApp, 64 * 1024, error);
        if (outcome == DeviceLink::Outcome::Nothing)
            ::usleep(1000);
    }
    return outcome;
}

TEST(DeviceLink, OverTlsEveryByteArrivesThroughAFullWayAndTheEchoIsReadMeanwhile)
{
    Listener listener;
    const SelfSigned device;
    PortSettings settings = RawSettings();
    settings.options.tls.on = true;
    settings.options.tls.pins = {device.pin};
    DeviceLink link(settings, [](const std::string&) {});
    std::string error;
    auto outcome = link.Open(INADDR_LOOPBACK, listener.Port(), Clock::now(), error);
    const int fd = listener.Accept();
    ASSERT_GE(fd, 0);

    // The device: the handshake, its echo at once, then nothing read until told.
    std::atomic<bool> reading = false;
    std::atomic<std::size_t> expected = 0;
    std::string received;
    std::thread deviceSide([&] {
        SSL_CTX* context = SSL_CTX_new(TLS_server_method());
        SSL_CTX_use_certificate(context, device.certificate);
        SSL_CTX_use_PrivateKey(context, device.key);
        SSL* ssl = SSL_new(context);
        SSL_set_fd(ssl, fd);
        if (SSL_accept(ssl) == 1 && SSL_write(ssl, "echo", 4) == 4) {
            while (!reading)
                ::usleep(1000);
            char buffer[16384];
            for (int got; received.size() < expected && (got = SSL_read(ssl, buffer, sizeof buffer)) > 0;)
                received.append(buffer, static_cast<std::size_t>(got));
        }
        SSL_free(ssl);
        SSL_CTX_free(context);
    });
    // A failed check ends the test early: the device's side is ended with it, never left waiting.
    struct Ending {
        ~Ending()
        {
            if (!thread.joinable())
                return;
            reading = true;
            ::shutdown(fd, SHUT_RDWR);
            thread.join();
        }
        std::thread& thread;
        std::atomic<bool>& reading;
        int fd;
    } ending{deviceSide, reading, fd};

    std::string toApp;
    ASSERT_EQ(Establish(link, outcome, toApp, error), DeviceLink::Outcome::Connected) << error;
    ASSERT_TRUE(link.Tls());
    EXPECT_EQ(link.Tls()->verifiedBy, "pin");

    // Bytes unlike each other, so that one sent twice or out of order shows.
    std::string sent;
    while (!link.WireFull()) {
        // The kernel holds a few MiB at most for a device that reads nothing.
        ASSERT_LT(sent.size(), 16u << 20) << "the way to a device that reads nothing never filled";
        std::string block(7919, '\0');
        for (char& byte : block)
            byte = static_cast<char>((sent.size() + (&byte - block.data())) * 131 % 251);
        sent += block;
        link.Send(block.data(), block.size());
        ASSERT_EQ(link.Flush(error), DeviceLink::Outcome::Nothing) << error;
    }
    const auto wanted = link.WantedEvents(true);
    ASSERT_TRUE(wanted);
    EXPECT_TRUE(*wanted & EPOLLIN) << "the device is not read while the way to it is full";
    EXPECT_TRUE(*wanted & EPOLLOUT);
    for (int tries = 0; tries < 1000 && toApp.size() < 4; ++tries) {
        link.OnEvents(EPOLLIN, Clock::now(), toApp, 64 * 1024, error);
        if (toApp.size() < 4)
            ::usleep(1000);
    }
    EXPECT_EQ(toApp, "echo");

    expected = sent.size();
    reading = true;
    for (int tries = 0; tries < 5000 && !link.Drained(); ++tries) {
        ASSERT_EQ(link.Flush(error), DeviceLink::Outcome::Nothing) << error;
        ::usleep(1000);
    }
    EXPECT_TRUE(link.Drained());
    // The orderly end: the device reads to our close_notify, whatever it got before it.
    link.Finish(Clock::now());
    deviceSide.join();
    EXPECT_EQ(received.size(), sent.size());
    EXPECT_TRUE(received == sent) << "bytes lost, repeated or out of order";
}

// A device whose record comes in two parts with a pause between: the part is taken, and while
// the rest is on its way the link asks for no turn of its own (a turn would find nothing, and
// the loop would spin until the rest came). Records that come at once are all handed over in
// the turn that reads them.
TEST(DeviceLink, OverTlsARecordInPartsIsWaitedForOnTheSocketAndRecordsTogetherGoInOneTurn)
{
    Listener listener;
    const SelfSigned device;
    PortSettings settings = RawSettings();
    settings.options.tls.on = true;
    settings.options.tls.pins = {device.pin};
    DeviceLink link(settings, [](const std::string&) {});
    std::string error;
    auto outcome = link.Open(INADDR_LOOPBACK, listener.Port(), Clock::now(), error);
    const int fd = listener.Accept();
    ASSERT_GE(fd, 0);

    std::atomic<bool> partSent = false;
    std::atomic<bool> restWanted = false;
    std::atomic<bool> togetherWanted = false;
    std::atomic<bool> togetherSent = false;
    std::thread deviceSide([&] {
        SSL_CTX* context = SSL_CTX_new(TLS_server_method());
        SSL_CTX_use_certificate(context, device.certificate);
        SSL_CTX_use_PrivateKey(context, device.key);
        SSL_CTX_set_num_tickets(context, 0);  // nothing from the device but the record
        SSL* ssl = SSL_new(context);
        SSL_set_fd(ssl, fd);
        if (SSL_accept(ssl) == 1) {
            // The record made into memory, to be sent as the device chooses.
            BIO* made = BIO_new(BIO_s_mem());
            SSL_set0_wbio(ssl, made);
            SSL_write(ssl, "in parts", 8);
            char* record = nullptr;
            const long length = BIO_get_mem_data(made, &record);
            ::send(fd, record, 3, 0);
            partSent = true;
            while (!restWanted)
                ::usleep(1000);
            ::send(fd, record + 3, static_cast<std::size_t>(length - 3), 0);
            (void)BIO_reset(made);
            while (!togetherWanted)
                ::usleep(1000);
            for (const char* text : {"one", "two", "three"})
                SSL_write(ssl, text, static_cast<int>(std::strlen(text)));
            const long together = BIO_get_mem_data(made, &record);
            ::send(fd, record, static_cast<std::size_t>(together), 0);
            togetherSent = true;
        }
        SSL_free(ssl);
        SSL_CTX_free(context);
    });
    struct Ending {
        ~Ending()
        {
            restWanted = togetherWanted = true;
            thread.join();
        }
        std::thread& thread;
        std::atomic<bool>& restWanted;
        std::atomic<bool>& togetherWanted;
    } ending{deviceSide, restWanted, togetherWanted};

    std::string toApp;
    ASSERT_EQ(Establish(link, outcome, toApp, error), DeviceLink::Outcome::Connected) << error;
    while (!partSent)
        ::usleep(1000);
    ASSERT_EQ(link.OnEvents(EPOLLIN, Clock::now(), toApp, 64 * 1024, error), DeviceLink::Outcome::Nothing) << error;
    int unread = -1;
    ASSERT_EQ(::ioctl(link.Fd(), FIONREAD, &unread), 0);
    ASSERT_EQ(unread, 0) << "the record's first part was not taken";
    EXPECT_TRUE(toApp.empty());
    EXPECT_FALSE(link.HasPending()) << "a record not yet whole asks for a turn before the socket has more";

    restWanted = true;
    for (int tries = 0; tries < 1000 && toApp.empty(); ++tries) {
        link.OnEvents(EPOLLIN, Clock::now(), toApp, 64 * 1024, error);
        if (toApp.empty())
            ::usleep(1000);
    }
    EXPECT_EQ(toApp, "in parts");

    toApp.clear();
    togetherWanted = true;
    while (!togetherSent)
        ::usleep(1000);
    ASSERT_EQ(link.OnEvents(EPOLLIN, Clock::now(), toApp, 64 * 1024, error), DeviceLink::Outcome::Nothing) << error;
    EXPECT_EQ(toApp, "onetwothree");
    EXPECT_FALSE(link.HasPending());
}

// The device's side of a TLS link: its handshake runs beside the link's, and then the test
// reads and writes through it without waiting.
class TlsPeer {
public:
    TlsPeer(const SelfSigned& identity, int fd) : m_fd(fd)
    {
        m_context = SSL_CTX_new(TLS_server_method());
        SSL_CTX_use_certificate(m_context, identity.certificate);
        SSL_CTX_use_PrivateKey(m_context, identity.key);
        SSL_CTX_set_num_tickets(m_context, 0);  // nothing from the device but what the test sends
        m_ssl = SSL_new(m_context);
        SSL_set_fd(m_ssl, fd);
        m_handshake = std::thread([this] { m_accepted = SSL_accept(m_ssl) == 1; });
    }
    ~TlsPeer()
    {
        if (m_handshake.joinable()) {
            ::shutdown(m_fd, SHUT_RDWR);  // a link that failed leaves the handshake waiting
            m_handshake.join();
        }
        SSL_free(m_ssl);
        SSL_CTX_free(m_context);
    }
    // Once the link has made its handshake.
    bool Accepted()
    {
        m_handshake.join();
        ::fcntl(m_fd, F_SETFL, O_NONBLOCK);
        return m_accepted;
    }
    // What has come, as far as whole records go.
    std::string Read()
    {
        std::string got;
        char buffer[16384];
        for (int read; (read = SSL_read(m_ssl, buffer, sizeof buffer)) > 0;)
            got.append(buffer, static_cast<std::size_t>(read));
        m_closed = m_closed || SSL_get_error(m_ssl, -1) == SSL_ERROR_ZERO_RETURN;
        return got;
    }
    // Whether the link's close_notify came.
    bool Closed() const { return m_closed; }
    void Write(const std::string& bytes)
    {
        ASSERT_EQ(SSL_write(m_ssl, bytes.data(), static_cast<int>(bytes.size())), static_cast<int>(bytes.size()));
    }

private:
    int m_fd;
    SSL_CTX* m_context = nullptr;
    SSL* m_ssl = nullptr;
    std::thread m_handshake;
    bool m_accepted = false;
    bool m_closed = false;
};

struct TlsLink {
    Listener listener;
    const SelfSigned device;
    PortSettings settings;
    DeviceLink link{settings, [](const std::string&) {}};
    int fd = -1;
    std::optional<TlsPeer> peer;

    explicit TlsLink(LinkProtocol protocol)
    {
        settings = RawSettings();
        settings.options.protocol = protocol;
        settings.options.tls.on = true;
        settings.options.tls.pins = {device.pin};
    }
    // Connected to the device, verified.
    ::testing::AssertionResult Connect(std::string& toApp)
    {
        std::string error;
        const auto opened = link.Open(INADDR_LOOPBACK, listener.Port(), Clock::now(), error);
        fd = listener.Accept();
        if (fd < 0)
            return ::testing::AssertionFailure() << "no connection";
        peer.emplace(device, fd);
        if (Establish(link, opened, toApp, error) != DeviceLink::Outcome::Connected || !peer->Accepted())
            return ::testing::AssertionFailure() << error;
        return ::testing::AssertionSuccess();
    }
    // Bytes of ours the kernel holds, and bytes on the device's side it has not read.
    bool AllArrived() const
    {
        int unacknowledged = -1;
        int unread = -1;
        return ::ioctl(link.Fd(), SIOCOUTQ, &unacknowledged) == 0 && unacknowledged == 0 &&
               ::ioctl(fd, FIONREAD, &unread) == 0 && unread == 0;
    }
};

// Turns of a link ending for a hand-over, at `now`, until it has the device's bytes.
void ReceiveAt(DeviceLink& link, Clock::time_point now, std::string& toApp, std::size_t size)
{
    std::string error;
    for (int tries = 0; tries < 1000 && toApp.size() < size; ++tries) {
        ASSERT_EQ(link.OnEvents(EPOLLIN, now, toApp, 64 * 1024, error), DeviceLink::Outcome::Nothing) << error;
        if (toApp.size() < size)
            ::usleep(1000);
    }
    ASSERT_EQ(toApp.size(), size);
}

// An answer in parts, each before the quiet time is over, keeps the link until the device has
// been quiet that long after the last; then the device hears the end, and the link ends once
// it closes.
TEST(DeviceLink, AtAHandOverATlsLinkEndsOnceTheDeviceIsQuietAfterItsAnswer)
{
    TlsLink tls(LinkProtocol::Raw);
    std::string toApp;
    ASSERT_TRUE(tls.Connect(toApp));
    DeviceLink& link = tls.link;
    std::string error;
    const auto start = Clock::now();
    constexpr auto quiet = DeviceLink::kQuietTime;
    const auto ms = std::chrono::milliseconds(1);
    link.PrepareHandOver(start);
    ASSERT_TRUE(link.EndingForHandOver());
    EXPECT_EQ(link.OnTime(start + quiet / 2, error), DeviceLink::Outcome::Nothing) << error;
    tls.peer->Write("A1 ");
    ReceiveAt(link, start + quiet * 3 / 4, toApp, 3);
    EXPECT_EQ(link.OnTime(start + quiet + ms, error), DeviceLink::Outcome::Nothing) << error;
    EXPECT_FALSE(link.Finishing()) << "ended while the answer's first part was " << quiet / 4 / ms << " ms old";
    tls.peer->Write("done\n");
    const auto last = start + quiet * 3 / 2;
    ReceiveAt(link, last, toApp, 8);
    EXPECT_EQ(link.OnTime(last + quiet - ms, error), DeviceLink::Outcome::Nothing) << error;
    EXPECT_FALSE(link.Finishing());
    EXPECT_EQ(link.OnTime(last + quiet, error), DeviceLink::Outcome::Nothing) << error;
    EXPECT_TRUE(link.Finishing()) << "still open after the device was quiet for " << quiet / ms << " ms";
    EXPECT_EQ(toApp, "A1 done\n");

    for (int tries = 0; tries < 1000 && !tls.peer->Closed(); ++tries) {
        tls.peer->Read();
        ::usleep(1000);
    }
    ASSERT_TRUE(tls.peer->Closed()) << "no close_notify";
    ::shutdown(tls.fd, SHUT_WR);
    auto outcome = DeviceLink::Outcome::Nothing;
    for (int tries = 0; tries < 1000 && outcome == DeviceLink::Outcome::Nothing; ++tries) {
        outcome = link.OnEvents(EPOLLIN, last + quiet, toApp, 64 * 1024, error);
        if (outcome == DeviceLink::Outcome::Nothing)
            ::usleep(1000);
    }
    EXPECT_EQ(outcome, DeviceLink::Outcome::Finished);
}

// Bytes the device has not acknowledged keep the link however long the device says nothing:
// its answer to them may still come. The quiet counts from when they are found acknowledged.
TEST(DeviceLink, AtAHandOverATlsLinkWaitsForWhatItSentToBeAcknowledged)
{
    TlsLink tls(LinkProtocol::Raw);
    std::string toApp;
    ASSERT_TRUE(tls.Connect(toApp));
    DeviceLink& link = tls.link;
    std::string error;
    const std::string request(256 * 1024, 'r');
    link.Send(request.data(), request.size());
    ASSERT_EQ(link.Flush(error), DeviceLink::Outcome::Nothing) << error;
    const auto start = Clock::now();
    constexpr auto quiet = DeviceLink::kQuietTime;
    link.PrepareHandOver(start);
    const auto late = start + 4 * quiet;
    EXPECT_EQ(link.OnTime(late, error), DeviceLink::Outcome::Nothing) << error;
    EXPECT_FALSE(link.Finishing()) << "ended before the device had taken the request";

    std::string got;
    for (int tries = 0; tries < 5000 && !link.Drained(); ++tries) {
        got += tls.peer->Read();
        ASSERT_EQ(link.Flush(error), DeviceLink::Outcome::Nothing) << error;
        ::usleep(1000);
    }
    ASSERT_TRUE(link.Drained());
    EXPECT_EQ(got.size() + tls.peer->Read().size(), request.size());
    const auto due = link.Deadline();
    ASSERT_TRUE(due);
    EXPECT_EQ(link.OnTime(*due, error), DeviceLink::Outcome::Nothing) << error;
    EXPECT_FALSE(link.Finishing()) << "the quiet was counted from before the request was acknowledged";
    const auto next = link.Deadline();
    ASSERT_TRUE(next);
    EXPECT_GE(*next - *due, quiet);
    EXPECT_EQ(link.OnTime(*next, error), DeviceLink::Outcome::Nothing) << error;
    EXPECT_TRUE(link.Finishing());
}

std::string Unescaped(const std::string& wire)
{
    std::string data;
    for (std::size_t i = 0; i < wire.size(); ++i) {
        if (wire[i] == '\xff' && ++i == wire.size())
            break;  // half of a doubled 0xFF: no data
        data += wire[i];
    }
    return data;
}

// A device that stopped reading: what reached it, and then what the link gives back as not
// written, is exactly what the application wrote, 0xFF and all, however the wire cut it.
TEST(DeviceLink, OverTlsWhatWasNotYetWrittenIsGivenBackAsTheApplicationWroteIt)
{
    TlsLink tls(LinkProtocol::Rfc2217);
    std::string toApp;
    ASSERT_TRUE(tls.Connect(toApp));
    DeviceLink& link = tls.link;
    std::string error;
    std::string sent;
    while (!link.WireFull()) {
        ASSERT_LT(sent.size(), 16u << 20) << "the way to a device that reads nothing never filled";
        std::string block(40009, '\xff');  // more than a TLS record: the wire is cut inside it
        for (std::size_t i = 0; i < block.size(); i += 3)
            block[i] = static_cast<char>((sent.size() + i) % 255);
        sent += block;
        link.Send(block.data(), block.size());
        ASSERT_EQ(link.Flush(error), DeviceLink::Outcome::Nothing) << error;
    }
    // The device takes what reached it; the link puts nothing more on the connection.
    std::string got;
    for (int tries = 0; tries < 5000 && !tls.AllArrived(); ++tries) {
        got += tls.peer->Read();
        ::usleep(1000);
    }
    ASSERT_TRUE(tls.AllArrived());
    got += tls.peer->Read();
    const std::string greeting = TelnetClient().Greeting();
    ASSERT_EQ(got.substr(0, greeting.size()), greeting);
    const std::string arrived = Unescaped(got.substr(greeting.size()));
    const std::string unwritten = link.Unwritten();
    EXPECT_FALSE(arrived.empty());
    EXPECT_FALSE(unwritten.empty());
    EXPECT_EQ(arrived.size() + unwritten.size(), sent.size());
    EXPECT_TRUE(arrived + unwritten == sent) << "bytes lost, repeated or out of order";
}

}  // namespace
}  // namespace lumo
