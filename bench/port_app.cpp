// An application on a serial port path, for the port benchmarks; the device behind the port
// is an echo server, so what goes out comes back.
//   port_app throughput PATH SECONDS    MB/s of application bytes that made the round trip
//   port_app rtt PATH COUNT             one byte out and back: median and p99 in microseconds
//   port_app open PATH PORT COUNT       from open() until the device's TCP port accepts:
//                                       median and max in milliseconds (listens on PORT itself)
//   port_app echo PATH MIB              MIB written and read back at once, as a loopback test
//                                       does: the time, and the longest wait for any progress
//   port_app hold SECONDS PATH...       holds the ports open and idle
//   port_app ioctl PATH COUNT           the cost of a settings change (tcsetattr, from 9600 to
//                                       19200 and back) and of reading the modem lines
//                                       (TIOCMGET, ENOTTY on a pseudo-terminal): median in us
//   port_app paced RATE SECONDS PATH... writes each port at RATE bytes a second, as a serial
//                                       line's program does, and checks its echo: the bytes
//                                       echoed, wrong, the longest any port waited for one, and
//                                       the program's own CPU; one thread polls every port
//   port_app threads RATE SECONDS PATH... the same with a thread a port in blocking calls, as
//                                       programs that give each line its own thread do

#include <algorithm>
#include <arpa/inet.h>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <termios.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

int OpenRaw(const char* path)
{
    const int fd = ::open(path, O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        std::perror(path);
        std::exit(1);
    }
    termios settings{};
    ::tcgetattr(fd, &settings);
    ::cfmakeraw(&settings);
    ::cfsetspeed(&settings, B115200);
    ::tcsetattr(fd, TCSANOW, &settings);
    return fd;
}

int Throughput(const char* path, double seconds)
{
    const int fd = OpenRaw(path);
    std::vector<char> out(65536, 'x');
    std::vector<char> in(65536);
    std::uint64_t sent = 0, received = 0;
    const auto start = Clock::now();
    const auto end = start + std::chrono::duration<double>(seconds);
    // Keep at most 1 MiB in flight, so the figure is the pipe's and not the buffers'. The echoes
    // of an earlier run on the port may come back too, more than this run has sent: then
    // nothing is in flight, and writing goes on.
    while (Clock::now() < end) {
        const bool room = received + (1u << 20) > sent;
        pollfd watch{fd, static_cast<short>(POLLIN | (room ? POLLOUT : 0)), 0};
        ::poll(&watch, 1, 100);
        if (watch.revents & POLLOUT) {
            const ssize_t wrote = ::write(fd, out.data(), out.size());
            if (wrote > 0)
                sent += static_cast<std::uint64_t>(wrote);
        }
        if (watch.revents & POLLIN) {
            const ssize_t got = ::read(fd, in.data(), in.size());
            if (got > 0)
                received += static_cast<std::uint64_t>(got);
        }
    }
    const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    std::printf("throughput %.1f MB/s\n", static_cast<double>(received) / elapsed / 1e6);
    return 0;
}

// Reads until the port has been quiet for a while: bytes of an earlier run still on their way
// back must not be taken for echoes.
void Drain(int fd)
{
    char buffer[65536];
    for (;;) {
        pollfd watch{fd, POLLIN, 0};
        if (::poll(&watch, 1, 300) <= 0)
            return;
        if (::read(fd, buffer, sizeof buffer) <= 0)
            return;
    }
}

int RoundTrip(const char* path, int count)
{
    const int fd = OpenRaw(path);
    Drain(fd);
    std::vector<double> micros;
    char byte = 'a';
    for (int i = 0; i < count + 100; ++i) {
        const auto start = Clock::now();
        if (::write(fd, &byte, 1) != 1)
            return 1;
        char back = 0;
        for (;;) {
            pollfd watch{fd, POLLIN, 0};
            if (::poll(&watch, 1, 2000) <= 0) {
                std::fputs("no echo\n", stderr);
                return 1;
            }
            if (::read(fd, &back, 1) == 1)
                break;
        }
        if (i >= 100)  // the first ones warm the path up
            micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    }
    std::sort(micros.begin(), micros.end());
    std::printf("round trip median %.1f us, p99 %.1f us\n", micros[micros.size() / 2],
                micros[micros.size() * 99 / 100]);
    return 0;
}

// The median of `count` calls of `call`, in microseconds.
template <typename Call>
double MedianMicros(int count, Call call)
{
    std::vector<double> micros;
    for (int i = 0; i < count; ++i) {
        const auto start = Clock::now();
        call(i);
        micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    }
    std::sort(micros.begin(), micros.end());
    return micros[micros.size() / 2];
}

int IoctlCost(const char* path, int count)
{
    const int fd = OpenRaw(path);
    termios settings{};
    ::tcgetattr(fd, &settings);
    const double change = MedianMicros(count, [&](int i) {
        ::cfsetspeed(&settings, i % 2 ? B9600 : B19200);
        ::tcsetattr(fd, TCSANOW, &settings);
    });
    int lines = 0;
    const bool modem = ::ioctl(fd, TIOCMGET, &lines) == 0;
    const double read = modem ? MedianMicros(count, [&](int) { ::ioctl(fd, TIOCMGET, &lines); }) : 0;
    std::printf("tcsetattr median %.1f us, TIOCMGET %s\n", change,
                modem ? (std::to_string(read).substr(0, std::to_string(read).find('.') + 2) + " us").c_str()
                      : "not a serial port's (ENOTTY)");
    ::close(fd);
    return 0;
}

int OpenToSession(const char* path, int port, int count)
{
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int on = 1;
    ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    local.sin_port = htons(static_cast<std::uint16_t>(port));
    if (::bind(listener, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0 || ::listen(listener, 4) != 0) {
        std::perror("listen");
        return 1;
    }
    std::vector<double> millis;
    for (int i = 0; i < count; ++i) {
        const auto start = Clock::now();
        const int fd = ::open(path, O_RDWR | O_NOCTTY | O_NONBLOCK);
        const int session = ::accept(listener, nullptr, nullptr);
        millis.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        ::close(fd);
        // The service lets the link go once the last close leaves nothing to send.
        char drain[64];
        while (::read(session, drain, sizeof drain) > 0) {
        }
        ::close(session);
    }
    std::sort(millis.begin(), millis.end());
    std::printf("open to session median %.2f ms, max %.2f ms\n", millis[millis.size() / 2], millis.back());
    return 0;
}

int Echo(const char* path, double mebibytes)
{
    const int fd = OpenRaw(path);
    Drain(fd);
    const auto total = static_cast<std::uint64_t>(mebibytes * 1024 * 1024);
    std::vector<char> out(65536);
    std::vector<char> in(65536);
    std::uint64_t sent = 0, received = 0, wrong = 0;
    const auto start = Clock::now();
    auto progress = start;
    Clock::duration longestStall{};
    while (received < total && Clock::now() - progress < std::chrono::seconds(30)) {
        pollfd watch{fd, static_cast<short>(POLLIN | (sent < total ? POLLOUT : 0)), 0};
        ::poll(&watch, 1, 100);
        const auto now = Clock::now();
        bool moved = false;
        if (watch.revents & POLLOUT) {
            const std::size_t size = static_cast<std::size_t>(std::min<std::uint64_t>(out.size(), total - sent));
            for (std::size_t i = 0; i < size; ++i)
                out[i] = static_cast<char>((sent + i) % 251);
            const ssize_t wrote = ::write(fd, out.data(), size);
            if (wrote > 0) {
                sent += static_cast<std::uint64_t>(wrote);
                moved = true;
            }
        }
        if (watch.revents & POLLIN) {
            const ssize_t got = ::read(fd, in.data(), in.size());
            for (ssize_t i = 0; i < got; ++i)
                wrong += in[static_cast<std::size_t>(i)] != static_cast<char>((received + i) % 251);
            if (got > 0) {
                received += static_cast<std::uint64_t>(got);
                moved = true;
            }
        }
        if (moved) {
            longestStall = std::max(longestStall, now - progress);
            progress = now;
        }
    }
    const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    std::printf("echo %.1f of %.1f MiB in %.2f s (%.2f MB/s), longest stall %.0f ms, %llu bytes wrong\n",
                static_cast<double>(received) / 1048576, mebibytes, elapsed, static_cast<double>(received) / elapsed / 1e6,
                std::chrono::duration<double, std::milli>(longestStall).count(), static_cast<unsigned long long>(wrong));
    return received == total && wrong == 0 ? 0 : 1;
}

int Hold(double seconds, int count, char* paths[])
{
    std::vector<int> open;
    for (int i = 0; i < count; ++i)
        open.push_back(OpenRaw(paths[i]));
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    for (const int fd : open)
        ::close(fd);
    return 0;
}

// One port of a paced run: what was written and what came back, each byte known by its place.
struct Paced {
    int fd;
    std::uint8_t seed;
    std::uint64_t written = 0;
    std::uint64_t echoed = 0;
    std::uint64_t wrong = 0;
    double due = 0;  // bytes the pace allows and not yet written
    Clock::time_point progress;
};

char PacedByte(const Paced& port, std::uint64_t at)
{
    return static_cast<char>((at + port.seed) % 251);
}

int Report(const std::vector<Paced>& ports, double rate, double seconds, Clock::duration longestStall)
{
    std::uint64_t written = 0, echoed = 0, wrong = 0;
    for (const Paced& port : ports) {
        written += port.written;
        echoed += port.echoed;
        wrong += port.wrong;
        ::close(port.fd);
    }
    rusage used{};
    ::getrusage(RUSAGE_SELF, &used);
    const auto ms = [](const timeval& t) { return static_cast<long long>(t.tv_sec) * 1000 + t.tv_usec / 1000; };
    std::printf("%zu ports at %.0f B/s for %.0f s: %llu bytes written, %llu echoed, %llu wrong, longest wait for an "
                "echo %.0f ms, program CPU %lld ms\n",
                ports.size(), rate, seconds, static_cast<unsigned long long>(written),
                static_cast<unsigned long long>(echoed), static_cast<unsigned long long>(wrong),
                std::chrono::duration<double, std::milli>(longestStall).count(), ms(used.ru_utime) + ms(used.ru_stime));
    return echoed == written && wrong == 0 ? 0 : 1;
}

int Pace(double rate, double seconds, int count, char* paths[])
{
    std::vector<Paced> ports;
    for (int i = 0; i < count; ++i) {
        Paced port{};
        port.fd = OpenRaw(paths[i]);
        port.seed = static_cast<std::uint8_t>(i);
        ports.push_back(port);
    }
    std::vector<pollfd> watch(ports.size());
    const auto start = Clock::now();
    const auto end = start + std::chrono::duration<double>(seconds);
    // After the last write, the echoes still on their way.
    const auto last = end + std::chrono::seconds(2);
    // Written every 10 ms, as a program with a line's worth at a time does.
    constexpr auto kTick = std::chrono::milliseconds(10);
    auto tick = start;
    Clock::duration longestStall{};
    for (Paced& port : ports)
        port.progress = start;
    std::vector<char> out(4096);
    std::vector<char> in(65536);
    for (auto now = start; now < last;) {
        if (now >= tick && now < end) {
            const double elapsed = std::chrono::duration<double>(kTick).count();
            for (Paced& port : ports) {
                port.due += rate * elapsed;
                const auto size = std::min(out.size(), static_cast<std::size_t>(port.due));
                for (std::size_t i = 0; i < size; ++i)
                    out[i] = PacedByte(port, port.written + i);
                const ssize_t wrote = size ? ::write(port.fd, out.data(), size) : 0;
                if (wrote > 0) {
                    if (port.echoed == port.written)
                        port.progress = now;
                    port.written += static_cast<std::uint64_t>(wrote);
                    port.due -= static_cast<double>(wrote);
                }
            }
            tick += kTick;
        }
        const auto wait = std::chrono::ceil<std::chrono::milliseconds>((now < end ? tick : last) - now).count();
        for (std::size_t i = 0; i < ports.size(); ++i)
            watch[i] = {ports[i].fd, POLLIN, 0};
        ::poll(watch.data(), watch.size(), static_cast<int>(std::max<long long>(wait, 0)));
        now = Clock::now();
        for (std::size_t i = 0; i < ports.size(); ++i) {
            Paced& port = ports[i];
            if (watch[i].revents & POLLIN) {
                const ssize_t got = ::read(port.fd, in.data(), in.size());
                for (ssize_t j = 0; j < got; ++j)
                    port.wrong += in[static_cast<std::size_t>(j)] != PacedByte(port, port.echoed + j);
                if (got > 0) {
                    port.echoed += static_cast<std::uint64_t>(got);
                    port.progress = now;
                }
            }
            if (port.echoed < port.written)
                longestStall = std::max(longestStall, now - port.progress);
        }
        if (now >= end && std::all_of(ports.begin(), ports.end(), [](const Paced& p) { return p.echoed >= p.written; }))
            break;
    }
    return Report(ports, rate, seconds, longestStall);
}

// Each port in a thread of its own: every tick it writes what the pace allows and reads back
// its echo in blocking reads.
int PaceThreads(double rate, double seconds, int count, char* paths[])
{
    std::vector<Paced> ports(static_cast<std::size_t>(count));
    std::vector<Clock::duration> stalls(ports.size());
    const auto start = Clock::now();
    const auto end = start + std::chrono::duration<double>(seconds);
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < ports.size(); ++i) {
        Paced& port = ports[i];
        port.fd = OpenRaw(paths[i]);
        port.seed = static_cast<std::uint8_t>(i);
        ::fcntl(port.fd, F_SETFL, ::fcntl(port.fd, F_GETFL) & ~O_NONBLOCK);
        termios settings{};
        ::tcgetattr(port.fd, &settings);
        settings.c_cc[VMIN] = 1;
        settings.c_cc[VTIME] = 0;
        ::tcsetattr(port.fd, TCSANOW, &settings);
        threads.emplace_back([&port, &stall = stalls[i], start, end, rate] {
            constexpr auto kTick = std::chrono::milliseconds(10);
            std::vector<char> out(4096), in(4096);
            for (auto tick = start; tick < end; tick += kTick) {
                std::this_thread::sleep_until(tick);
                port.due += rate * std::chrono::duration<double>(kTick).count();
                const auto size = std::min(out.size(), static_cast<std::size_t>(port.due));
                for (std::size_t j = 0; j < size; ++j)
                    out[j] = PacedByte(port, port.written + j);
                const ssize_t wrote = size ? ::write(port.fd, out.data(), size) : 0;
                if (wrote <= 0)
                    continue;
                port.written += static_cast<std::uint64_t>(wrote);
                port.due -= static_cast<double>(wrote);
                const auto sent = Clock::now();
                while (port.echoed < port.written) {
                    const ssize_t got = ::read(port.fd, in.data(), in.size());
                    if (got <= 0)
                        return;
                    for (ssize_t j = 0; j < got; ++j)
                        port.wrong += in[static_cast<std::size_t>(j)] != PacedByte(port, port.echoed + j);
                    port.echoed += static_cast<std::uint64_t>(got);
                }
                stall = std::max(stall, Clock::now() - sent);
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    return Report(ports, rate, seconds, *std::max_element(stalls.begin(), stalls.end()));
}

}  // namespace

int main(int argc, char* argv[])
{
    const std::string mode = argc > 2 ? argv[1] : "";
    if (mode == "throughput" && argc == 4)
        return Throughput(argv[2], std::atof(argv[3]));
    if (mode == "rtt" && argc == 4)
        return RoundTrip(argv[2], std::atoi(argv[3]));
    if (mode == "open" && argc == 5)
        return OpenToSession(argv[2], std::atoi(argv[3]), std::atoi(argv[4]));
    if (mode == "echo" && argc == 4)
        return Echo(argv[2], std::atof(argv[3]));
    if (mode == "hold" && argc >= 4)
        return Hold(std::atof(argv[2]), argc - 3, argv + 3);
    if (mode == "ioctl" && argc == 4)
        return IoctlCost(argv[2], std::atoi(argv[3]));
    if (mode == "paced" && argc >= 5)
        return Pace(std::atof(argv[2]), std::atof(argv[3]), argc - 4, argv + 4);
    if (mode == "threads" && argc >= 5)
        return PaceThreads(std::atof(argv[2]), std::atof(argv[3]), argc - 4, argv + 4);
    std::fputs("usage: port_app throughput PATH SECONDS | rtt PATH COUNT | open PATH PORT COUNT | echo PATH MIB |\n"
               "                hold SECONDS PATH... | ioctl PATH COUNT | paced RATE SECONDS PATH... |\n"
               "                threads RATE SECONDS PATH...\n", stderr);
    return 2;
}
