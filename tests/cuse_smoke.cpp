// An echo character device served through CUSE from one epoll loop, the way a single-threaded
// service serves one: what any opener writes, any opener reads back; TCGETS and TCSETS keep one
// set of terminal settings. It runs a client once the device exists and exits with its status.
//
// Usage: cuse_smoke NAME CLIENT [ARGS...]      (root, with the cuse module loaded)
//
// What libfuse 3.14 asks of such a loop, found here:
// - The session: cuse_lowlevel_new() builds it without touching signals, threads or the working
//   folder (cuse_lowlevel_setup() also parses -f/-s/-d, installs SIGINT/SIGTERM/SIGHUP handlers
//   where none are set, and daemonizes without -f). Open /dev/cuse yourself (O_NONBLOCK,
//   O_CLOEXEC) and hand it over with fuse_session_mount(se, "/dev/fd/N"), which only records the
//   descriptor; fuse_session_fd() gives it back and fuse_session_destroy() closes it, which
//   removes the device. One session (one /dev/cuse descriptor) per device.
// - The descriptor polls like a socket: readable while a request waits. Read every waiting
//   request with fuse_session_receive_buf() until it returns -EAGAIN, handing each to
//   fuse_session_process_buf(); 0 means the kernel ended the session. The first request is
//   CUSE_INIT: its reply creates /dev/NAME (present when the reply's write returns), then libfuse
//   calls init_done. A name already taken is refused without an error: look at
//   /sys/class/cuse/NAME first.
// - A handler need not answer before it returns: keep the fuse_req_t (a read with no bytes yet)
//   and answer it later from the loop. Register fuse_req_interrupt_func() on every request kept:
//   a signal to the caller arrives as FUSE_INTERRUPT and the callback must answer (EINTR), or the
//   caller cannot even be killed until the server ends. In one thread an interrupt always comes
//   after its request's handler has returned, and answering inside the callback is then safe
//   (libfuse holds a reference); with several threads it could come first and libfuse would call
//   the callback from inside fuse_req_interrupt_func(), where answering frees the request under
//   its own lock.
// - poll: answer the current mask with fuse_reply_poll() and keep the fuse_pollhandle it gives
//   (only while a poller waits; one per open file is enough, the kernel wakes all of that file's
//   waiters). When the mask changes call fuse_lowlevel_notify_poll(handle) and
//   fuse_pollhandle_destroy() it; the kernel then asks poll again.
// - ioctl: with CUSE_UNRESTRICTED_IOCTL the kernel passes the caller's pointer and copies nothing,
//   since most tty requests (TCGETS 0x5401, TIOCMGET) carry no size in their number. Answer the
//   first call with fuse_reply_ioctl_retry(): in_iov names the caller's memory to copy in
//   (TCSETS), out_iov the memory to copy out to (TCGETS), {arg, size} each. The same ioctl comes
//   again with in_buf holding the bytes and out_bufsz the room; fuse_reply_ioctl() then answers
//   the result and the bytes to copy out. The structure is the kernel's struct termios
//   (<asm/termbits.h>, 36 bytes), not glibc's.
// - Under tools/cuse-vm (qemu without KVM) the client starts 2.0-2.7 s after qemu does and the
//   whole run takes about 3.5 s; a first run also fetches and unpacks the kernel (4 s more here).

#define FUSE_USE_VERSION 35
#include <cuse_lowlevel.h>

#include <asm/ioctls.h>
#include <asm/termbits.h>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <map>
#include <poll.h>
#include <string>
#include <sys/epoll.h>
#include <sys/syscall.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

struct WaitingRead {
    fuse_req_t request;
    size_t size;
};

struct EchoDevice {
    int epoll = -1;
    char** client = nullptr;
    pid_t clientPid = -1;
    int clientPidfd = -1;
    std::string bytes;  // written and not yet read
    std::deque<WaitingRead> waitingReads;
    std::map<uint64_t, fuse_pollhandle *> pollers;  // by open file
    uint64_t opened = 0;
    termios settings{};
};

EchoDevice& DeviceOf(fuse_req_t request)
{
    return* static_cast<EchoDevice*>(fuse_req_userdata(request));
}

void AnswerRead(fuse_req_t request, EchoDevice& device, size_t size)
{
    const size_t taken = std::min(size, device.bytes.size());
    fuse_reply_buf(request, device.bytes.data(), taken);
    device.bytes.erase(0, taken);
}

void ReadInterrupted(fuse_req_t request, void* data)
{
    auto& device = *static_cast<EchoDevice*>(data);
    std::erase_if(device.waitingReads, [request](const WaitingRead& read) { return read.request == request; });
    fuse_reply_err(request, EINTR);
}

void InitDone(void* data)
{
    auto& device = *static_cast<EchoDevice*>(data);
    const pid_t pid = fork();
    if (pid == 0) {
        execvp(device.client[0], device.client);
        std::perror(device.client[0]);
        _exit(127);
    }
    device.clientPid = pid;
    // Through syscall(): glibc 2.36 declares pidfd_open() without C linkage.
    device.clientPidfd = pid > 0 ? static_cast<int>(syscall(SYS_pidfd_open, pid, 0)) : -1;
    epoll_event event{EPOLLIN, {.fd = device.clientPidfd}};
    if (device.clientPidfd < 0 || epoll_ctl(device.epoll, EPOLL_CTL_ADD, device.clientPidfd, &event) != 0) {
        std::perror("cuse_smoke: starting the client");
        std::exit(1);
    }
}

void OpenDevice(fuse_req_t request, fuse_file_info* file)
{
    file->fh = ++DeviceOf(request).opened;
    fuse_reply_open(request, file);
}

void ReleaseDevice(fuse_req_t request, fuse_file_info* file)
{
    EchoDevice& device = DeviceOf(request);
    if (auto poller = device.pollers.find(file->fh); poller != device.pollers.end()) {
        fuse_pollhandle_destroy(poller->second);
        device.pollers.erase(poller);
    }
    fuse_reply_err(request, 0);
}

void ReadDevice(fuse_req_t request, size_t size, off_t, fuse_file_info* file)
{
    EchoDevice& device = DeviceOf(request);
    if (!device.bytes.empty()) {
        AnswerRead(request, device, size);
    } else if (file->flags & O_NONBLOCK) {
        fuse_reply_err(request, EAGAIN);
    } else {
        device.waitingReads.push_back({request, size});
        fuse_req_interrupt_func(request, ReadInterrupted, &device);
    }
}

void WriteDevice(fuse_req_t request, const char* bytes, size_t size, off_t, fuse_file_info *)
{
    EchoDevice& device = DeviceOf(request);
    device.bytes.append(bytes, size);
    fuse_reply_write(request, size);
    while (!device.bytes.empty() && !device.waitingReads.empty()) {
        const WaitingRead read = device.waitingReads.front();
        device.waitingReads.pop_front();
        AnswerRead(read.request, device, read.size);
    }
    for (auto &[file, poller] : device.pollers) {
        fuse_lowlevel_notify_poll(poller);
        fuse_pollhandle_destroy(poller);
    }
    device.pollers.clear();
}

void PollDevice(fuse_req_t request, fuse_file_info* file, fuse_pollhandle* poller)
{
    EchoDevice& device = DeviceOf(request);
    const bool readable = !device.bytes.empty();
    if (poller && readable) {
        fuse_pollhandle_destroy(poller);
    } else if (poller) {
        auto [kept, added] = device.pollers.try_emplace(file->fh, poller);
        if (!added) {
            fuse_pollhandle_destroy(kept->second);
            kept->second = poller;
        }
    }
    fuse_reply_poll(request, POLLOUT | POLLWRNORM | (readable ? POLLIN | POLLRDNORM : 0));
}

void IoctlDevice(fuse_req_t request, int command, void* argument, fuse_file_info *, unsigned,
                 const void* in, size_t inSize, size_t outSize)
{
    EchoDevice& device = DeviceOf(request);
    const iovec caller{argument, sizeof(termios)};
    switch (static_cast<unsigned>(command)) {
    case TCGETS:
        if (outSize < sizeof(termios)) {
            fuse_reply_ioctl_retry(request, nullptr, 0, &caller, 1);
        } else {
            fuse_reply_ioctl(request, 0, &device.settings, sizeof(termios));
        }
        return;
    case TCSETS:
    case TCSETSW:
    case TCSETSF:
        if (inSize < sizeof(termios)) {
            fuse_reply_ioctl_retry(request, &caller, 1, nullptr, 0);
        } else {
            std::memcpy(&device.settings, in, sizeof(termios));
            fuse_reply_ioctl(request, 0, nullptr, 0);
        }
        return;
    default:
        fuse_reply_err(request, ENOTTY);
    }
}

// Serves the device until the client ends: the client's exit status, or 1 when serving failed.
int Serve(fuse_session* session, EchoDevice& device)
{
    epoll_event event{EPOLLIN, {.fd = fuse_session_fd(session)}};
    epoll_ctl(device.epoll, EPOLL_CTL_ADD, event.data.fd, &event);
    fuse_buf buffer{};
    int status = -1;
    while (status < 0) {
        if (epoll_wait(device.epoll, &event, 1, -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            std::perror("cuse_smoke: epoll_wait");
            status = 1;
        } else if (event.data.fd == device.clientPidfd) {
            int client = 0;
            waitpid(device.clientPid, &client, 0);
            status = WIFEXITED(client) ? WEXITSTATUS(client) : 128 + WTERMSIG(client);
        } else {
            int received;
            while ((received = fuse_session_receive_buf(session, &buffer)) > 0) {
                fuse_session_process_buf(session, &buffer);
            }
            if (received != -EAGAIN) {
                std::fprintf(stderr, "cuse_smoke: the session ended: %s\n",
                             received ? std::strerror(-received) : "by the kernel");
                status = 1;
            }
        }
    }
    std::free(buffer.mem);
    return status;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s NAME CLIENT [ARGS...]\n", argv[0]);
        return 2;
    }
    const std::string name = argv[1];
    struct stat taken;
    if (stat(("/sys/class/cuse/" + name).c_str(), &taken) == 0) {
        std::fprintf(stderr, "cuse_smoke: a CUSE device named %s exists already\n", name.c_str());
        return 1;
    }
    EchoDevice device;
    device.epoll = epoll_create1(EPOLL_CLOEXEC);
    device.client = argv + 2;
    device.settings.c_cflag = B9600 | CS8 | CREAD | CLOCAL;

    const std::string devName = "DEVNAME=" + name;
    const char* devInfo[] = {devName.c_str()};
    cuse_info info{};
    info.dev_info_argc = 1;
    info.dev_info_argv = devInfo;
    info.flags = CUSE_UNRESTRICTED_IOCTL;
    cuse_lowlevel_ops operations{};
    operations.init_done = InitDone;
    operations.open = OpenDevice;
    operations.release = ReleaseDevice;
    operations.read = ReadDevice;
    operations.write = WriteDevice;
    operations.poll = PollDevice;
    operations.ioctl = IoctlDevice;

    char* programName[] = {argv[0]};
    fuse_args arguments = FUSE_ARGS_INIT(1, programName);
    fuse_session* session = cuse_lowlevel_new(&arguments, &info, &operations, &device);
    const int channel = open("/dev/cuse", O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (!session || channel < 0) {
        std::perror("cuse_smoke: /dev/cuse");
        return 1;
    }
    const std::string channelPath = "/dev/fd/" + std::to_string(channel);
    if (fuse_session_mount(session, channelPath.c_str()) != 0) {
        return 1;
    }
    const int status = Serve(session, device);
    fuse_session_destroy(session);
    return status;
}
