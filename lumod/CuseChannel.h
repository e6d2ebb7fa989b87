#pragma once
// The connection to the kernel behind one character device served in user space: Linux's
// CUSE protocol spoken over /dev/cuse (linux/fuse.h). Requests are named by the kernel's own
// number for them, which stays valid for whoever holds the connection: a successor that takes
// the descriptor over answers what its predecessor left waiting.

#include <cstddef>
#include <cstdint>
#include <string>
#include <sys/types.h>
#include <vector>

namespace lumo {

// The kernel's number for a request; an answer names it.
using CuseRequest = std::uint64_t;

// What programs ask of the device, one call a request. Each is answered through the channel,
// now or later, except an interrupt: that asks for an earlier request to be answered soon.
class CuseHandler {
public:
    virtual ~CuseHandler() = default;
    virtual void OnOpen(CuseRequest request, uid_t uid, int flags) = 0;
    virtual void OnRelease(CuseRequest request, std::uint64_t file) = 0;
    virtual void OnRead(CuseRequest request, std::uint64_t file, std::size_t size, int flags) = 0;
    virtual void OnWrite(CuseRequest request, std::uint64_t file, const char* bytes, std::size_t size, int flags) = 0;
    // `kernelHandle` is set (non-zero) when the kernel wants to be told once the file is ready.
    virtual void OnPoll(CuseRequest request, std::uint64_t file, std::uint64_t kernelHandle) = 0;
    // From the user `uid`. `in` holds the memory the kernel was asked to copy in (inSize
    // bytes); outSize is the room it will copy back.
    virtual void OnIoctl(CuseRequest request, std::uint64_t file, uid_t uid, unsigned command, std::uint64_t arg, unsigned flags,
                         const void* in, std::size_t inSize, std::size_t outSize) = 0;
    virtual void OnInterrupt(CuseRequest interrupted) = 0;
};

class CuseChannel {
public:
    // The largest read or write one request carries.
    static constexpr std::uint32_t kMaxTransfer = 128 * 1024;

    CuseChannel() = default;
    ~CuseChannel();
    CuseChannel(const CuseChannel&) = delete;
    CuseChannel& operator=(const CuseChannel&) = delete;

    // Opens /dev/cuse and has the kernel make the device /dev/`name` with that number. False
    // with the reason.
    bool Create(const std::string& name, unsigned major, unsigned minor, std::string& error);
    // Goes on with a connection made before (`fd`, owned from now on), past its start.
    void Adopt(int fd);

    int Fd() const { return m_fd; }
    // Reads and dispatches up to `limit` requests. False once the kernel has ended the
    // connection (the device is gone).
    bool Serve(CuseHandler& handler, int limit);

    // Answers. An answer for a request the kernel has given up on is no error.
    void Fail(CuseRequest request, int error);  // errno; 0: done, with nothing to say
    void Opened(CuseRequest request, std::uint64_t file);
    void Data(CuseRequest request, const void* bytes, std::size_t size);
    void Written(CuseRequest request, std::size_t size);
    void Polled(CuseRequest request, unsigned events);
    void IoctlDone(CuseRequest request, int result, const void* out = nullptr, std::size_t size = 0);
    // Asks the kernel to call again with these spans of the program's memory copied in and out.
    struct Span {
        std::uint64_t base;
        std::uint64_t length;
    };
    void IoctlRetry(CuseRequest request, const std::vector<Span>& in, const std::vector<Span>& out);
    // Tells the kernel that a file polled with `kernelHandle` may be ready.
    void NotifyPoll(std::uint64_t kernelHandle);

private:
    void Answer(CuseRequest request, int error, const void* first, std::size_t firstSize, const void* second = nullptr,
                std::size_t secondSize = 0);
    bool Dispatch(CuseHandler& handler, const char* request, std::size_t size);

    int m_fd = -1;
    std::vector<char> m_buffer;
};

}  // namespace lumo
