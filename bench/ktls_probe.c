// Whether a TLS connection whose keys OpenSSL put in the kernel (kTLS) can be carried on by a
// process that has only its socket, as a restarted port service would have it: a client with
// SSL_OP_ENABLE_KTLS says which ways the kernel took, then a new program given the socket alone
// writes to an OpenSSL server and reads its answers, a new session ticket and a KeyUpdate
// (TLS 1.3) or its close_notify (TLS 1.2, PROBE_TLS12 set), with recvmsg and the record type
// the kernel tells, and ends with a close_notify of its own. Where the kernel has no `tls`
// module, run it under Debian's own kernel (bench/README.md, "kTLS").
//     cc -o ktls_probe bench/ktls_probe.c -lssl -lcrypto
//     ktls_probe CERT KEY tls1.2|tls1.3 [CIPHER]
#define _GNU_SOURCE
#include <arpa/inet.h>
#include <errno.h>
#include <linux/tls.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#ifndef SOL_TLS
#define SOL_TLS 282
#endif

static void die(const char* what)
{
    fprintf(stderr, "%s: %s\n", what, strerror(errno));
    ERR_print_errors_fp(stderr);
    exit(2);
}

// The device server: OpenSSL, as under ser2net's gensio; echoes, and on request sends a session
// ticket, updates its key or ends the stream.
static void serve(int listener, const char* cert, const char* key, int version)
{
    alarm(10);
    int fd = accept(listener, NULL, NULL);
    SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
    SSL_CTX_set_min_proto_version(ctx, version);
    SSL_CTX_set_max_proto_version(ctx, version);
    if (SSL_CTX_use_certificate_chain_file(ctx, cert) != 1 ||
        SSL_CTX_use_PrivateKey_file(ctx, key, SSL_FILETYPE_PEM) != 1)
        die("server cert");
    SSL* ssl = SSL_new(ctx);
    SSL_set_fd(ssl, fd);
    if (SSL_accept(ssl) != 1) die("server handshake");
    char buf[256];
    for (;;) {
        int n = SSL_read(ssl, buf, sizeof buf - 1);
        if (n <= 0) {
            int e = SSL_get_error(ssl, n);
            printf("server: read ends: %s\n",
                   e == SSL_ERROR_ZERO_RETURN ? "close_notify received (clean end)" : "error");
            if (e != SSL_ERROR_ZERO_RETURN) ERR_print_errors_fp(stdout);
            break;
        }
        buf[n] = 0;
        printf("server: got \"%s\"\n", buf);
        fflush(stdout);
        if (strcmp(buf, "KEYUPDATE") == 0) {
            SSL_key_update(ssl, SSL_KEY_UPDATE_NOT_REQUESTED);
            SSL_write(ssl, "after-keyupdate", 15);
        } else if (strcmp(buf, "TICKET") == 0) {
            SSL_new_session_ticket(ssl);
            SSL_write(ssl, "after-ticket", 12);
        } else if (strcmp(buf, "BYE") == 0) {
            SSL_shutdown(ssl);
        } else {
            char out[300];
            int m = snprintf(out, sizeof out, "echo:%s", buf);
            SSL_write(ssl, out, m);
        }
        fflush(stdout);
    }
    fflush(stdout);
    exit(0);
}

// One read as a process without the TLS object reads: a record's payload and its type.
static int read_record(int fd, char* buf, size_t size, unsigned char* type)
{
    char control[CMSG_SPACE(sizeof(unsigned char))];
    struct iovec iov = {buf, size};
    struct msghdr msg = {0};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    int n = (int)recvmsg(fd, &msg, 0);
    *type = 0;  // none told: the socket's bytes as they came
    for (struct cmsghdr* c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c))
        if (c->cmsg_level == SOL_TLS && c->cmsg_type == TLS_GET_RECORD_TYPE)
            *type = *(unsigned char*)CMSG_DATA(c);
    return n;
}

static void show(const char* who, int n, unsigned char type, const char* buf)
{
    if (n < 0) {
        printf("%s: recvmsg failed: %s\n", who, strerror(errno));
        return;
    }
    if (type == 0) {
        printf("%s: %d bytes with no record type, as they came:", who, n);
        for (int i = 0; i < n && i < 8; ++i)
            printf(" %02x", (unsigned char)buf[i]);
        printf(" ...\n");
        return;
    }
    printf("%s: record type %u, %d bytes", who, type, n);
    if (type == 23) printf(": \"%.*s\"", n, buf);
    if (type == 22 && n > 0) printf(" (handshake message %u)", (unsigned char)buf[0]);
    printf("\n");
}

// The successor: only the socket.
static void successor(int fd)
{
    char buf[512];
    unsigned char type;
    int n;
    alarm(5);
    setvbuf(stdout, NULL, _IOLBF, 0);
    if (send(fd, "ping", 4, 0) != 4) die("successor send");
    do {
        n = read_record(fd, buf, sizeof buf, &type);
        show("successor", n, type, buf);
    } while (n > 0 && type != 23 && type != 0);
    if (getenv("PROBE_TLS12")) {
        if (send(fd, "BYE", 3, 0) != 3) die("successor send");
        n = read_record(fd, buf, sizeof buf, &type);
        show("successor", n, type, buf);
        return;
    }
    if (send(fd, "TICKET", 6, 0) != 6) die("successor send");
    for (int i = 0; i < 2; ++i) {
        n = read_record(fd, buf, sizeof buf, &type);
        show("successor", n, type, buf);
    }
    if (send(fd, "KEYUPDATE", 9, 0) != 9) die("successor send");
    for (int i = 0; i < 2; ++i) {
        n = read_record(fd, buf, sizeof buf, &type);
        show("successor", n, type, buf);
        if (n < 0) break;
    }
    // close_notify, as an alert record of its own.
    char control[CMSG_SPACE(sizeof(unsigned char))];
    unsigned char alert[2] = {1, 0};
    struct iovec iov = {alert, sizeof alert};
    struct msghdr msg = {0};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    struct cmsghdr* c = CMSG_FIRSTHDR(&msg);
    c->cmsg_level = SOL_TLS;
    c->cmsg_type = TLS_SET_RECORD_TYPE;
    c->cmsg_len = CMSG_LEN(sizeof(unsigned char));
    *CMSG_DATA(c) = 21;
    msg.msg_controllen = c->cmsg_len;
    printf("successor: close_notify sent: %s\n", sendmsg(fd, &msg, 0) == 2 ? "yes" : strerror(errno));
    fflush(stdout);
}

int main(int argc, char** argv)
{
    if (argc == 3 && strcmp(argv[1], "--successor") == 0) {
        successor(atoi(argv[2]));
        return 0;
    }
    if (argc < 4) { fprintf(stderr, "usage: ktls_probe CERT KEY tls1.2|tls1.3 [CIPHER]\n"); return 2; }
    const int version = strcmp(argv[3], "tls1.2") == 0 ? TLS1_2_VERSION : TLS1_3_VERSION;
    setvbuf(stdout, NULL, _IOLBF, 0);
    alarm(15);
    int listener = socket(AF_INET, SOCK_STREAM, 0);
    struct sockaddr_in addr = {.sin_family = AF_INET, .sin_addr.s_addr = htonl(INADDR_LOOPBACK)};
    socklen_t len = sizeof addr;
    if (bind(listener, (struct sockaddr*)&addr, sizeof addr) || listen(listener, 1) ||
        getsockname(listener, (struct sockaddr*)&addr, &len))
        die("listen");
    pid_t server = fork();
    if (server == 0) serve(listener, argv[1], argv[2], version);
    close(listener);

    int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (connect(fd, (struct sockaddr*)&addr, sizeof addr)) die("connect");
    SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
    SSL_CTX_set_min_proto_version(ctx, version);
    SSL_CTX_set_max_proto_version(ctx, version);
    SSL_CTX_set_options(ctx, SSL_OP_ENABLE_KTLS);
    if (argc > 4) {
        if (version == TLS1_3_VERSION) SSL_CTX_set_ciphersuites(ctx, argv[4]);
        else SSL_CTX_set_cipher_list(ctx, argv[4]);
    }
    SSL* ssl = SSL_new(ctx);
    SSL_set_fd(ssl, fd);
    if (SSL_connect(ssl) != 1) die("client handshake");
    printf("client: %s %s; kTLS send %s, receive %s\n", SSL_get_version(ssl), SSL_get_cipher(ssl),
           BIO_get_ktls_send(SSL_get_wbio(ssl)) ? "on" : "off", BIO_get_ktls_recv(SSL_get_rbio(ssl)) ? "on" : "off");
    char ulp[16] = "";
    socklen_t ulplen = sizeof ulp;
    getsockopt(fd, IPPROTO_TCP, TCP_ULP, ulp, &ulplen);
    printf("client: socket's ULP \"%s\"\n", ulp);
    SSL_write(ssl, "hello", 5);
    char buf[256];
    int n = SSL_read(ssl, buf, sizeof buf);
    printf("client (OpenSSL): %d bytes \"%.*s\"\n", n, n > 0 ? n : 0, buf);
    printf("client: OpenSSL holds %d bytes unread\n", SSL_pending(ssl));
    fflush(stdout);
    // The hand-over: a new program with the socket alone; this one forgets its TLS object.
    pid_t next = fork();
    if (next == 0) {
        char number[16];
        snprintf(number, sizeof number, "%d", fd);
        execl("/proc/self/exe", argv[0], "--successor", number, (char*)NULL);
        die("exec");
    }
    SSL_set_quiet_shutdown(ssl, 1);
    SSL_free(ssl);
    close(fd);
    waitpid(next, NULL, 0);
    waitpid(server, NULL, 0);
    return 0;
}
