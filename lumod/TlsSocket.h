#pragma once
// The device's socket as OpenSSL reads and writes it: a BIO of ours over the descriptor, so that
// writes carry MSG_NOSIGNAL (a device that resets the link ends the link, not the service:
// OpenSSL's own socket BIO writes with write(), which raises SIGPIPE), and so that the layer
// knows when a read found all there was.

#include <cstddef>

using BIO = struct bio_st;

namespace lumo {

struct TlsSocket {
    int fd = -1;
    bool emptied = false;  // the last read took less than it asked for: all there was
};

// A BIO reading and writing `socket`, which outlives it; null when OpenSSL has no memory.
BIO* SocketBio(TlsSocket& socket);

}  // namespace lumo
