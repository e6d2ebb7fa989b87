/*
 * Gives OpenSSL a BIO over the device's socket. SocketBio ties the BIO to a TlsSocket, where the
 * callbacks find the descriptor. A callback that returns 0 with a retry flag set is waiting for
 * the socket; without the flag, the stream has ended or failed.
 */
#include "lumod/TlsSocket.h"

#include "lumod/DeviceSocket.h"

#include <algorithm>
#include <cerrno>
#include <openssl/bio.h>
#include <sys/socket.h>

namespace lumo {
namespace {

TlsSocket& SocketOf(BIO* bio)
{
    return *static_cast<TlsSocket*>(BIO_get_data(bio));
}

int SocketWrite(BIO* bio, const char* data, std::size_t length, std::size_t* written)
{
    // A flag left from an earlier call would make a failure look like a wait.
    BIO_clear_retry_flags(bio);
    const int fd = SocketOf(bio).fd;
    length = std::min(length, KernelRoom(fd));
    if (length == 0) {
        BIO_set_retry_write(bio);
        return 0;
    }
    ssize_t sent;
    do
        sent = ::send(fd, data, length, MSG_NOSIGNAL);
    while (sent < 0 && errno == EINTR);
    if (sent < 0) {
        if (errno == EAGAIN)
            BIO_set_retry_write(bio);
        return 0;
    }
    *written = static_cast<std::size_t>(sent);
    return 1;
}

int SocketRead(BIO* bio, char* data, std::size_t size, std::size_t* got)
{
    BIO_clear_retry_flags(bio);
    TlsSocket& socket = SocketOf(bio);
    ssize_t read;
    do
        read = ::recv(socket.fd, data, size, 0);
    while (read < 0 && errno == EINTR);
    // 40 bytes of 100 asked for means emptied; a full 100 may leave more behind, and an error
    // leaves it false.
    socket.emptied = read >= 0 && static_cast<std::size_t>(read) < size;
    if (read <= 0) {
        if (read < 0 && errno == EAGAIN)
            BIO_set_retry_read(bio);
        return 0;
    }
    *got = static_cast<std::size_t>(read);
    return 1;
}

long SocketControl(BIO*, int command, long, void*)
{
    // Nothing is buffered here, so a flush succeeds at once; OpenSSL's handshake fails if it does
    // not.
    return command == BIO_CTRL_FLUSH ? 1 : 0;
}

}  // namespace

BIO* SocketBio(TlsSocket& socket)
{
    // Made once, at the first call, and shared by all these BIOs.
    static BIO_METHOD* const kMethod = [] {
        BIO_METHOD* method = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "device socket");
        BIO_meth_set_write_ex(method, SocketWrite);
        BIO_meth_set_read_ex(method, SocketRead);
        BIO_meth_set_ctrl(method, SocketControl);
        return method;
    }();
    BIO* bio = BIO_new(kMethod);
    if (bio) {
        BIO_set_data(bio, &socket);
        // OpenSSL refuses to read or write through a BIO not marked as initialised.
        BIO_set_init(bio, 1);
    }
    return bio;
}

}  // namespace lumo
