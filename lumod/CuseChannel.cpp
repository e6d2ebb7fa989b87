/*
 * Serves a character device from user space over /dev/cuse. Create opens the channel and completes
 * the kernel's init exchange, while Adopt takes over an open descriptor without one. Serve then
 * reads requests into one shared buffer and Dispatch turns them into CuseHandler calls. The
 * handler gets the request's id and replies with it through Opened, Data, IoctlDone, Fail and the
 * like, which all end in Answer.
 */
#include "lumod/CuseChannel.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <linux/fuse.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

namespace lumo {
namespace {

// A request's header and its largest body, as the kernel requires of every read.
constexpr std::size_t kBufferSize = CuseChannel::kMaxTransfer + 4096;
// The kernel sends its init at once; a device not made within this is not coming.
constexpr int kInitWaitMs = 2000;

// Copies the fixed part that follows the header, by memcpy since the buffer promises no alignment
// for T. False when the request is shorter: an open needs 40 bytes of header and 8 of its own, 48
// in all.
template <typename T>
bool Body(const char* request, std::size_t size, T& body)
{
    if (size < sizeof(fuse_in_header) + sizeof body)
        return false;
    std::memcpy(&body, request + sizeof(fuse_in_header), sizeof body);
    return true;
}

}  // namespace

CuseChannel::~CuseChannel()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

bool CuseChannel::Create(const std::string& name, unsigned major, unsigned minor, std::string& error)
{
    m_fd = ::open("/dev/cuse", O_RDWR | O_CLOEXEC | O_NONBLOCK);
    if (m_fd < 0) {
        error = std::string("/dev/cuse: ") + std::strerror(errno);
        return false;
    }
    m_buffer.resize(kBufferSize);
    // The kernel's first request is its init; the device exists once it is answered.
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kInitWaitMs);
    ssize_t got = -1;
    while (got < 0 && std::chrono::steady_clock::now() < until) {
        pollfd ready{m_fd, POLLIN, 0};
        if (::poll(&ready, 1, 50) < 0 && errno != EINTR)
            break;
        got = ::read(m_fd, m_buffer.data(), m_buffer.size());
        if (got < 0 && errno != EAGAIN && errno != EINTR)
            break;
    }
    fuse_in_header header{};
    cuse_init_in init{};
    if (got < 0 || !Body(m_buffer.data(), static_cast<std::size_t>(got), init)) {
        error = "/dev/cuse: the kernel asked nothing";
        return false;
    }
    std::memcpy(&header, m_buffer.data(), sizeof header);
    if (header.opcode != CUSE_INIT || init.major != FUSE_KERNEL_VERSION) {
        error = "/dev/cuse: the kernel speaks another protocol (" + std::to_string(init.major) + "." +
                std::to_string(init.minor) + ")";
        return false;
    }
    cuse_init_out out{};
    out.major = FUSE_KERNEL_VERSION;
    // The major version has to match, but the lower minor is agreed on: a kernel at 40 with
    // headers at 38 gives 38.
    out.minor = std::min<std::uint32_t>(init.minor, FUSE_KERNEL_MINOR_VERSION);
    out.flags = CUSE_UNRESTRICTED_IOCTL;  // pointer calls: the kernel asks which memory to copy
    out.max_read = kMaxTransfer;
    out.max_write = kMaxTransfer;
    out.dev_major = major;
    out.dev_minor = minor;
    // The added zero byte ends the entry and is counted in the size: COM5 makes 8 + 4 + 1 = 13
    // bytes.
    const std::string info = "DEVNAME=" + name + '\0';
    Answer(header.unique, 0, &out, sizeof out, info.data(), info.size());
    // The kernel refuses a device it cannot make (a name taken meanwhile) without an answer:
    // it ends the connection instead.
    struct stat made {};
    if (::stat(("/sys/class/cuse/" + name).c_str(), &made) != 0) {
        error = "/dev/" + name + ": the kernel made no device";
        return false;
    }
    return true;
}

// Takes ownership of fd, which must differ from the one held, as that is closed first. The init
// exchange must already be done.
void CuseChannel::Adopt(int fd)
{
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = fd;
    m_buffer.resize(kBufferSize);
}

// Serves at most limit requests a call, so a busy device cannot keep the caller. True means the
// channel can be served again, also when nothing waits; false means it has ended.
bool CuseChannel::Serve(CuseHandler& handler, int limit)
{
    for (int served = 0; served < limit && m_fd >= 0; ++served) {
        const ssize_t got = ::read(m_fd, m_buffer.data(), m_buffer.size());
        if (got < 0) {
            if (errno == EINTR)
                continue;
            // ENOENT: a request interrupted before it could be read.
            return errno == EAGAIN || errno == ENOENT;
        }
        if (got == 0 || !Dispatch(handler, m_buffer.data(), static_cast<std::size_t>(got)))
            return false;
    }
    return m_fd >= 0;
}

// Data pointers given to the handler lead into the shared buffer, which the next read overwrites,
// so it must copy what it needs beyond the call. Cases that break out are answered with EIO.
bool CuseChannel::Dispatch(CuseHandler& handler, const char* request, std::size_t size)
{
    fuse_in_header header{};
    if (size < sizeof header)
        return false;
    std::memcpy(&header, request, sizeof header);
    const CuseRequest id = header.unique;
    const char* after = request + sizeof header;
    switch (header.opcode) {
    case FUSE_OPEN: {
        fuse_open_in in{};
        if (!Body(request, size, in))
            break;
        handler.OnOpen(id, header.uid, static_cast<int>(in.flags));
        return true;
    }
    case FUSE_RELEASE: {
        fuse_release_in in{};
        if (!Body(request, size, in))
            break;
        handler.OnRelease(id, in.fh);
        return true;
    }
    case FUSE_READ: {
        fuse_read_in in{};
        if (!Body(request, size, in))
            break;
        handler.OnRead(id, in.fh, in.size, static_cast<int>(in.flags));
        return true;
    }
    case FUSE_WRITE: {
        fuse_write_in in{};
        // Body comes first so that the subtraction cannot wrap below zero. With 40 bytes each of
        // header and fuse_write_in, a 90-byte request holds 10 bytes of data; a stated size of 11
        // is refused.
        if (!Body(request, size, in) || size - sizeof header - sizeof in < in.size)
            break;
        handler.OnWrite(id, in.fh, after + sizeof in, in.size, static_cast<int>(in.flags));
        return true;
    }
    case FUSE_POLL: {
        fuse_poll_in in{};
        if (!Body(request, size, in))
            break;
        // Zero tells the handler that no wakeup is asked for; otherwise the handle is what
        // NotifyPoll needs later.
        handler.OnPoll(id, in.fh, (in.flags & FUSE_POLL_SCHEDULE_NOTIFY) ? in.kh : 0);
        return true;
    }
    case FUSE_IOCTL: {
        fuse_ioctl_in in{};
        if (!Body(request, size, in) || size - sizeof header - sizeof in < in.in_size)
            break;
        handler.OnIoctl(id, in.fh, header.uid, in.cmd, in.arg, in.flags, after + sizeof in, in.in_size, in.out_size);
        return true;
    }
    case FUSE_INTERRUPT: {
        fuse_interrupt_in in{};
        // The id inside the body names the request to give up, not this one.
        if (Body(request, size, in))
            handler.OnInterrupt(in.unique);
        return true;  // never answered itself
    }
    case FUSE_FLUSH:
    case FUSE_FSYNC:
        Fail(id, 0);
        return true;
    default:
        Fail(id, ENOSYS);
        return true;
    }
    Fail(id, EIO);  // shorter than its kind: nothing the kernel sends
    return true;
}

// error is a positive errno, or 0 for success, and is negated for the kernel. len has to count all
// three parts: an 8-byte body after the 16-byte header gives 24.
void CuseChannel::Answer(CuseRequest request, int error, const void* first, std::size_t firstSize,
                         const void* second, std::size_t secondSize)
{
    if (m_fd < 0)
        return;
    fuse_out_header header{};
    header.len = static_cast<std::uint32_t>(sizeof header + firstSize + secondSize);
    header.error = -error;
    header.unique = request;
    iovec parts[] = {{&header, sizeof header}, {const_cast<void*>(first), firstSize},
                     {const_cast<void*>(second), secondSize}};
    // One write a message, whole or refused. ENOENT: the request was interrupted and is gone.
    while (::writev(m_fd, parts, 3) < 0 && errno == EINTR) {
    }
}

void CuseChannel::Fail(CuseRequest request, int error)
{
    Answer(request, error, nullptr, 0);
}

// The kernel hands file back as fh in later requests. Direct I/O brings each read to the handler
// instead of the page cache.
void CuseChannel::Opened(CuseRequest request, std::uint64_t file)
{
    fuse_open_out out{};
    out.fh = file;
    out.open_flags = FOPEN_DIRECT_IO | FOPEN_NONSEEKABLE;
    Answer(request, 0, &out, sizeof out);
}

// size must not exceed what OnRead was asked for; 0 reads as end of file.
void CuseChannel::Data(CuseRequest request, const void* bytes, std::size_t size)
{
    Answer(request, 0, bytes, size);
}

void CuseChannel::Written(CuseRequest request, std::size_t size)
{
    fuse_write_out out{};
    out.size = static_cast<std::uint32_t>(size);
    Answer(request, 0, &out, sizeof out);
}

void CuseChannel::Polled(CuseRequest request, unsigned events)
{
    fuse_poll_out out{};
    out.revents = events;
    Answer(request, 0, &out, sizeof out);
}

// The ioctl's own return value travels in the body, so the header's error stays 0.
void CuseChannel::IoctlDone(CuseRequest request, int result, const void* out, std::size_t size)
{
    fuse_ioctl_out header{};
    header.result = result;
    Answer(request, 0, &header, sizeof header, out, size);
}

// Asks the kernel to send the ioctl again with the in ranges of the caller's memory copied along,
// which needs the unrestricted flag set in Create. In ranges go first, because only the two counts
// tell the kernel where the out ranges begin.
void CuseChannel::IoctlRetry(CuseRequest request, const std::vector<Span>& in, const std::vector<Span>& out)
{
    fuse_ioctl_out header{};
    header.flags = FUSE_IOCTL_RETRY;
    header.in_iovs = static_cast<std::uint32_t>(in.size());
    header.out_iovs = static_cast<std::uint32_t>(out.size());
    std::vector<fuse_ioctl_iovec> spans;
    for (const auto* list : {&in, &out})
        for (const Span& span : *list)
            spans.push_back({span.base, span.length});
    Answer(request, 0, &header, sizeof header, spans.data(), spans.size() * sizeof(fuse_ioctl_iovec));
}

// Answer negates its error, so the negated kind arrives positive, and request 0 marks a message
// that answers nothing.
void CuseChannel::NotifyPoll(std::uint64_t kernelHandle)
{
    fuse_notify_poll_wakeup_out out{};
    out.kh = kernelHandle;
    // A notification is a message with no request: its kind where an answer has its error.
    Answer(0, -FUSE_NOTIFY_POLL, &out, sizeof out);
}

}  // namespace lumo
