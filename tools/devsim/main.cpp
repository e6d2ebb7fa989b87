// mavo_devsim: answers discovery and temporary-IP requests as a set of device servers would,
// so the configuration tool can be tried and tested without hardware.

#include "scan/Datagrams.h"
#include "scan/Md5.h"
#include "scan/PacketInfo.h"
#include "tools/devsim/SerialPortServer.h"
#include "tools/devsim/SimulatedDevice.h"

#include <algorithm>
#include <atomic>
#include <memory>
#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <netinet/in.h>
#include <optional>
#include <poll.h>
#include <queue>
#include <random>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace mavo::devsim {
namespace {

using Clock = std::chrono::steady_clock;

// Set in the signal handler and read by the simulator's loop on the main thread; volatile
// sig_atomic_t is a type a handler may write. The serial thread has its own atomic flag.
volatile std::sig_atomic_t g_stop = 0;

void OnStopSignal(int)
{
    g_stop = 1;
}

// Printed to standard output for --help and to standard error for an option that is unknown or
// lacks its value. The defaults named here are set in Main, so the two have to change together.
const char kUsage[] =
    "usage: mavo_devsim [options]\n"
    "  --device DEVICE   a device: NAME;MAC;IP;PORTS[;FAULTS]  (repeatable)\n"
    "  --file PATH       devices, one DEVICE a line; # starts a comment\n"
    "  --generate N      N plain devices named dev00001...\n"
    "  --spread MS       answer each request within 0..MS ms, at random (default 0)\n"
    "  --port N          UDP port to listen on (default 910)\n"
    "  --serial-base N   serve serial port n of each device at TCP N+n on the device's\n"
    "                    address, when that address is on this machine (default 4000);\n"
    "                    each is an RFC 2217 server whose line loops back what it is sent,\n"
    "                    DTR to DSR and DCD and RTS to CTS, as a loopback plug does\n"
    "  --no-serial       serve no serial ports\n"
    "  --own-addresses   answer from each device's own address, as devices on a LAN do\n"
    "                    (needs CAP_NET_ADMIN, as inside a private network namespace)\n"
    "  --verbose         log each request and answer to standard error\n"
    "NAME is sent in code page 936; utf8:TEXT sends UTF-8, hex:4142... raw bytes.\n"
    "FAULTS, comma-separated: silent wrong-digest stale short long wrong-type duplicate\n"
    "delay=MS; prefixed tempip: they apply to temporary-IP requests, with tempip:wrong-mac.\n"
    "Serial ports: serial:drop serial:delay=MS serial:refuse (no COM-PORT-OPTION) serial:raw\n"
    "(a plain TCP server, no Telnet).\n";

// One datagram waiting for its time. It holds its own copy of the bytes and addresses, since the
// request it answers is gone by the time it is sent.
struct Outgoing {
    Clock::time_point due;
    std::vector<std::uint8_t> bytes;
    std::uint32_t from;  // the device's address (host order), 0: the socket's own
    sockaddr_in to;
    // Lets std::greater order the queue with the earliest due time on top; answers due at the same
    // instant have no set order.
    bool operator>(const Outgoing& other) const { return due > other.due; }
};

// Answers requests on one UDP socket from one thread, so its members need no lock. A request is
// turned into signed, possibly spoiled replies that wait in m_queue until SendDue finds them due.
// The descriptor stays the caller's, who must keep it open until Run returns.
class Simulator {
public:
    Simulator(int fd, std::vector<SimulatedDevice> devices, int spreadMs, bool ownAddresses, bool verbose)
        : m_fd(fd), m_devices(std::move(devices)), m_spreadMs(spreadMs), m_ownAddresses(ownAddresses),
          m_verbose(verbose)
    {
    }

    void Run()
    {
        while (!g_stop) {
            // The longest sleep, so a stop signal is noticed within about 200 ms even if it
            // arrives between the loop's test and poll.
            int timeoutMs = 200;
            if (!m_queue.empty()) {
                // Sleeps no longer than until the earliest answer is due: 35 ms away gives a
                // timeout of 35. An overdue answer gives a negative wait, which poll would take as
                // no time limit, so it is raised to 0.
                const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(m_queue.top().due - Clock::now());
                timeoutMs = static_cast<int>(std::clamp<long long>(wait.count(), 0, 200));
            }
            pollfd watch{m_fd, POLLIN, 0};
            if (::poll(&watch, 1, timeoutMs) > 0)
                ReadRequests();
            // Runs after a timeout as well as after a request, and so also sends at once the
            // answers that were queued without a delay.
            SendDue();
        }
    }

private:
    // Takes datagrams until none is left, because one wake of poll can stand for many.
    // MSG_DONTWAIT makes the last recvmsg fail instead of block, and that failure ends the loop.
    void ReadRequests()
    {
        for (;;) {
            std::uint8_t buffer[2048];
            sockaddr_in from{};
            iovec part{buffer, sizeof buffer};
            // Holds the one control message read below, the packet's IP_PKTINFO; the alignment
            // lets the CMSG macros treat the bytes as a cmsghdr.
            alignas(cmsghdr) char control[CMSG_SPACE(sizeof(in_pktinfo))];
            // Built anew for each datagram, since recvmsg overwrites the name and control lengths
            // with what it received.
            msghdr message{};
            message.msg_name = &from;
            message.msg_namelen = sizeof from;
            message.msg_iov = &part;
            message.msg_iovlen = 1;
            message.msg_control = control;
            message.msg_controllen = sizeof control;
            const ssize_t length = ::recvmsg(m_fd, &message, MSG_DONTWAIT);
            if (length < 0)
                return;
            // A request sent to one address reaches only the device that has it, as on a real
            // network; a broadcast reaches them all.
            std::optional<std::uint32_t> addressed;
            for (cmsghdr* header = CMSG_FIRSTHDR(&message); header; header = CMSG_NXTHDR(&message, header)) {
                if (header->cmsg_level != IPPROTO_IP || header->cmsg_type != IP_PKTINFO)
                    continue;
                in_pktinfo info{};
                // Copied out because the control data need not be aligned for an in_pktinfo.
                std::memcpy(&info, CMSG_DATA(header), sizeof info);
                if (info.ipi_addr.s_addr != INADDR_BROADCAST)
                    addressed = ntohl(info.ipi_addr.s_addr);
            }
            // A destination none of the devices has (a subnet's broadcast address, the tests'
            // loopback) stands for all of them.
            if (addressed && std::none_of(m_devices.begin(), m_devices.end(),
                                          [&](const SimulatedDevice& device) { return device.ip == *addressed; }))
                addressed.reset();
            // Kept in a member for Addressed, which OnDiscoveryRequest asks about each device. It
            // holds for this datagram alone.
            m_addressed = addressed;
            // The exact length is tested before the type byte and the cast, so neither handler
            // reads past what arrived. Datagrams of another size or type get no answer.
            if (length == sizeof(DiscoveryRequest) && buffer[0] == kTypeDiscoveryRequest)
                OnDiscoveryRequest(*reinterpret_cast<const DiscoveryRequest*>(buffer), from);
            else if (length == sizeof(TempIpRequest) && buffer[0] == kTypeTempIpRequest)
                OnTempIpRequest(*reinterpret_cast<const TempIpRequest*>(buffer), from);
        }
    }

    void OnDiscoveryRequest(const DiscoveryRequest& request, const sockaddr_in& from)
    {
        Challenge current;
        std::memcpy(current.data(), request.byChallenge, current.size());
        Log("discovery request from %s:%u", from);
        for (const SimulatedDevice& device : m_devices) {
            const Behaviour& behaviour = device.discovery;
            // A stale device has nothing old to answer with at the first request, so it stays
            // quiet until the second.
            if (behaviour.silent || (behaviour.staleChallenge && !m_previousChallenge) || !Addressed(device))
                continue;
            const Challenge& challenge = behaviour.staleChallenge ? *m_previousChallenge : current;
            // Starts zeroed, so a name shorter than its field is followed by zero bytes.
            DiscoveryReply reply{};
            // The wrong type is the other reply's type, a value the protocol knows but not the one
            // asked for.
            reply.byType = behaviour.wrongType ? kTypeTempIpReply : kTypeDiscoveryReply;
            std::memcpy(reply.byName, device.name.data(), device.name.size());
            std::memcpy(reply.byMac, device.mac.data(), device.mac.size());
            WriteBe32(reply.byIp, device.ip);
            reply.byPortCount = device.portCount;
            Queue(Sign(&reply, sizeof reply, challenge.data()), behaviour, from, device.ip);
        }
        // Stored only after the loop, so that stale devices saw the challenge of the request
        // before. It is stored even when no device answered.
        m_previousChallenge = current;
    }

    void OnTempIpRequest(const TempIpRequest& request, const sockaddr_in& from)
    {
        Log("temporary-IP request from %s:%u", from);
        for (SimulatedDevice& device : m_devices) {
            // The request must name both the MAC and the address the device has now; Addressed is
            // not asked, so the datagram's own destination does not matter here.
            if (std::memcmp(device.mac.data(), request.byMac, device.mac.size()) != 0 ||
                device.ip != ReadBe32(request.byCurrentIp))
                continue;
            const Behaviour& behaviour = device.tempIp;
            if (behaviour.silent)
                continue;
            // The change lasts for the rest of the run: later discovery replies carry the new
            // address, and a repeat of this request, still naming the old one, finds no device
            // unless both are the same. A silent device keeps its address, as it was skipped
            // above. The reply leaves from the new address when own addresses are used.
            device.ip = ReadBe32(request.byTempIp);
            TempIpReply reply{};
            reply.byType = behaviour.wrongType ? kTypeDiscoveryReply : kTypeTempIpReply;
            // Echoes a run of kTempIpEchoSize bytes that begins at the MAC, not the MAC alone.
            std::memcpy(reply.byMac, request.byMac, kTempIpEchoSize);
            // Altered before signing, so the authenticator is right for the wrong MAC and the
            // receiver has to compare the MAC itself to notice.
            if (behaviour.wrongMac)
                reply.byMac[5] ^= 0x01;
            Queue(Sign(&reply, sizeof reply, request.byChallenge), behaviour, from, device.ip);
        }
    }

    // Whether the request being answered reached this device: a broadcast reaches every
    // device, a request to one device's address only that device.
    bool Addressed(const SimulatedDevice& device) const { return !m_addressed || device.ip == *m_addressed; }

    // The reply's bytes with their authenticator: MD5 over the reply with the challenge in its place.
    static std::vector<std::uint8_t> Sign(const void* reply, std::size_t size, const std::uint8_t* challenge)
    {
        std::vector<std::uint8_t> bytes(static_cast<const std::uint8_t*>(reply),
                                        static_cast<const std::uint8_t*>(reply) + size);
        // The last kChallengeSize bytes hold the challenge only while the digest is made, then the
        // digest replaces it. The challenge is thus not sent, and the receiver checks the reply by
        // putting its own in that place.
        std::memcpy(bytes.data() + size - kChallengeSize, challenge, kChallengeSize);
        const Md5Digest digest = MD5(bytes.data(), bytes.size());
        std::memcpy(bytes.data() + size - kChallengeSize, digest.data(), kChallengeSize);
        return bytes;
    }

    // Applies the faults that concern the finished bytes, after signing, and schedules the result.
    void Queue(std::vector<std::uint8_t> bytes, const Behaviour& behaviour, const sockaddr_in& to,
               std::uint32_t deviceAddress)
    {
        const std::uint32_t from = m_ownAddresses ? deviceAddress : 0;
        // The last byte belongs to the digest, so flipping it spoils the authenticator and leaves
        // the fields intact. This comes before the length change, which would otherwise make
        // another byte the last one.
        if (behaviour.wrongDigest)
            bytes.back() ^= 0xFF;
        if (behaviour.lengthChange < 0)
            bytes.pop_back();
        else if (behaviour.lengthChange > 0)
            bytes.push_back(0);
        // The random part is drawn for each reply and added to the device's own delay: delay=100
        // with a spread of 50 gives 100 to 150 ms.
        int delayMs = behaviour.delayMs;
        if (m_spreadMs > 0)
            delayMs += std::uniform_int_distribution<int>(0, m_spreadMs)(m_random);
        const Clock::time_point due = Clock::now() + std::chrono::milliseconds(delayMs);
        // Copies the bytes, since a duplicate needs them again; the second push may then move
        // them. Both share one due time and carry the same faults.
        m_queue.push({due, bytes, from, to});
        if (behaviour.duplicate)
            m_queue.push({due, std::move(bytes), from, to});
    }

    void SendDue()
    {
        // Read once, so the loop ends even if sending is slow; what falls due meanwhile waits for
        // the next round.
        const Clock::time_point now = Clock::now();
        while (!m_queue.empty() && m_queue.top().due <= now) {
            // A reference into the queue, valid only until the pop, so the datagram is sent first.
            const Outgoing& next = m_queue.top();
            SendWithPacketInfo(m_fd, next.bytes.data(), next.bytes.size(), next.to, 0, next.from);
            m_queue.pop();
        }
    }

    // The format must take one string and one unsigned number, in that order, for the sender's
    // address and port.
    void Log(const char* format, const sockaddr_in& from) const
    {
        if (!m_verbose)
            return;
        char address[INET_ADDRSTRLEN] = {};
        inet_ntop(AF_INET, &from.sin_addr, address, sizeof address);
        std::fprintf(stderr, format, address, unsigned{ntohs(from.sin_port)});
        std::fputc('\n', stderr);
    }

    int m_fd;
    std::vector<SimulatedDevice> m_devices;
    int m_spreadMs;
    bool m_ownAddresses;
    bool m_verbose;
    std::optional<Challenge> m_previousChallenge;
    std::optional<std::uint32_t> m_addressed;  // the request's destination, unless a broadcast
    // std::greater turns the usual largest-first queue around, so top is the answer due soonest.
    std::priority_queue<Outgoing, std::vector<Outgoing>, std::greater<>> m_queue;
    std::mt19937 m_random{std::random_device{}()};
};

// Adds to devices rather than replacing them, so --file can be mixed with the other options. It
// stops at the first bad line, leaving the devices read before it in the vector.
bool ReadDeviceFile(const char* path, std::vector<SimulatedDevice>& devices)
{
    std::ifstream file(path);
    if (!file) {
        std::fprintf(stderr, "mavo_devsim: cannot read %s\n", path);
        return false;
    }
    std::string line;
    // Skipped lines are counted too, so the number in a message matches the line in the file. Only
    // a # in the first column makes a comment.
    for (int number = 1; std::getline(file, line); ++number) {
        if (line.empty() || line[0] == '#')
            continue;
        SimulatedDevice device;
        std::string error;
        if (!ParseDevice(line, device, error)) {
            std::fprintf(stderr, "mavo_devsim: %s:%d: %s\n", path, number, error.c_str());
            return false;
        }
        devices.push_back(device);
    }
    return true;
}

// Returns a bound UDP socket that the caller closes, or -1 with the reason left in errno for the
// caller's message.
int OpenSocket(std::uint16_t port)
{
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    // IP_PKTINFO is what gives ReadRequests the destination of each datagram; without it every
    // discovery request would count as meant for all devices.
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    ::setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
    ::setsockopt(fd, IPPROTO_IP, IP_PKTINFO, &on, sizeof on);
    // One broadcast can make every device answer at once, and a large send buffer gives such a
    // burst room. The system may grant less than is asked.
    const int bufferBytes = 4 * 1024 * 1024;
    ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &bufferBytes, sizeof bufferBytes);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_ANY);
    local.sin_port = htons(port);
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Returns 0 after a normal stop or --help, 2 for bad options or device descriptions, and 1 when
// the socket cannot be set up.
int Main(int argc, char* argv[])
{
    std::vector<SimulatedDevice> devices;
    int spreadMs = 0;
    // Kept as long until the range checks below, so that 70000 is refused rather than cut down to
    // a valid port.
    long port = kDevicePort;
    long serialBase = 4000;
    bool serial = true;
    bool ownAddresses = false;
    bool verbose = false;
    for (int i = 1; i < argc; ++i) {
        const std::string option = argv[i];
        // An option that needs a value but comes last matches none of the branches and ends in the
        // usage text.
        const bool hasValue = i + 1 < argc;
        if (option == "--device" && hasValue) {
            SimulatedDevice device;
            std::string error;
            if (!ParseDevice(argv[++i], device, error)) {
                std::fprintf(stderr, "mavo_devsim: %s\n", error.c_str());
                return 2;
            }
            devices.push_back(device);
        } else if (option == "--file" && hasValue) {
            if (!ReadDeviceFile(argv[++i], devices))
                return 2;
        } else if (option == "--generate" && hasValue) {
            for (SimulatedDevice& device : GenerateDevices(std::atoi(argv[++i])))
                devices.push_back(device);
        } else if (option == "--spread" && hasValue) {
            spreadMs = std::max(0, std::atoi(argv[++i]));
        } else if (option == "--port" && hasValue) {
            port = std::strtol(argv[++i], nullptr, 10);
        } else if (option == "--serial-base" && hasValue) {
            serialBase = std::strtol(argv[++i], nullptr, 10);
        } else if (option == "--no-serial") {
            serial = false;
        } else if (option == "--own-addresses") {
            ownAddresses = true;
        } else if (option == "--verbose") {
            verbose = true;
        } else {
            std::fputs(kUsage, option == "--help" ? stdout : stderr);
            return option == "--help" ? 0 : 2;
        }
    }
    if (port <= 0 || port > 65535) {
        std::fputs("mavo_devsim: port must be 1 to 65535\n", stderr);
        return 2;
    }
    // Leaves room above the base for a device's highest port number: 65279 + 255 = 65534 still is
    // a TCP port.
    if (serialBase < 0 || serialBase > 65535 - 256) {
        std::fputs("mavo_devsim: the serial base must be 0 to 65279\n", stderr);
        return 2;
    }
    const int fd = OpenSocket(static_cast<std::uint16_t>(port));
    if (fd < 0) {
        std::fprintf(stderr, "mavo_devsim: cannot listen on UDP port %ld: %s\n", port, std::strerror(errno));
        return 1;
    }
    // Sending from addresses this machine does not have takes a transparent socket.
    const int on = 1;
    if (ownAddresses && ::setsockopt(fd, IPPROTO_IP, IP_TRANSPARENT, &on, sizeof on) != 0) {
        std::fprintf(stderr, "mavo_devsim: cannot answer from the devices' own addresses: %s\n", std::strerror(errno));
        ::close(fd);
        return 1;
    }
    std::signal(SIGINT, OnStopSignal);
    std::signal(SIGTERM, OnStopSignal);
    std::unique_ptr<SerialPortServer> serialPorts;
    if (serial) {
        // Made before the device list is moved into the simulator, since the server is built from
        // the same list. Skipped devices are reported only with --verbose and do not end the
        // program.
        std::vector<std::string> skipped;
        serialPorts = std::make_unique<SerialPortServer>(devices, static_cast<int>(serialBase), verbose, skipped);
        for (const std::string& line : skipped)
            if (verbose)
                std::fprintf(stderr, "mavo_devsim: serial port not served: %s\n", line.c_str());
    }
    // Declared outside the thread that reads it by reference, so it must outlive that thread; the
    // join below sees to that.
    std::atomic<bool> stopSerial{false};
    std::thread serialThread;
    if (serialPorts && serialPorts->Listening() > 0)
        serialThread = std::thread([&] { serialPorts->Run(stopSerial); });
    // Printed once the UDP socket is bound, so a program that waits for this line can send
    // requests straight away. The flush matters when standard output is a pipe, where the line
    // would otherwise stay in the buffer. The count has to be read before the move below.
    std::printf("ready %ld %zu\n", port, devices.size());
    std::fflush(stdout);
    Simulator(fd, std::move(devices), spreadMs, ownAddresses, verbose).Run();
    // The flag comes before the join, which would otherwise wait for a thread that was not told to
    // stop. The thread uses serialPorts and stopSerial, so it has to end before they are
    // destroyed.
    stopSerial = true;
    if (serialThread.joinable())
        serialThread.join();
    ::close(fd);
    return 0;
}

}  // namespace
}  // namespace mavo::devsim

int main(int argc, char* argv[])
{
    return mavo::devsim::Main(argc, argv);
}
