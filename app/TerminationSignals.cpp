/*
 * A signal handler writes the signal's number as one byte into a socket pair, and a notifier on
 * the other end reads it back in the event loop and emits it as a Qt signal. The pair is shared by
 * the whole process, so one object at a time owns the handlers; another one made meanwhile stays
 * inert, marked by its null notifier.
 */
#include "app/TerminationSignals.h"

#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace mavo {
namespace {

constexpr int kSignals[] = {SIGTERM, SIGINT, SIGHUP};
// The write end is used from the handler, so it lives where the handler can reach it.
int s_pipe[2] = {-1, -1};

extern "C" void WriteSignalNumber(int number)
{
    // The handler may interrupt code that is about to look at errno, so the write must not leave
    // its own there.
    const int saved = errno;
    const unsigned char byte = static_cast<unsigned char>(number);
    [[maybe_unused]] const ssize_t wrote = ::write(s_pipe[1], &byte, 1);
    errno = saved;
}

}  // namespace

TerminationSignals::TerminationSignals(QObject* parent) : QObject(parent)
{
    // Non-blocking on both ends: a full socket cannot hang the handler, and the read loop in
    // OnReadable ends once the socket is empty.
    if (s_pipe[0] >= 0 || ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, s_pipe) != 0)
        return;
    m_notifier = new QSocketNotifier(s_pipe[0], QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &TerminationSignals::OnReadable);
    struct sigaction action {};
    action.sa_handler = WriteSignalNumber;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int number : kSignals)
        ::sigaction(number, &action, nullptr);
}

TerminationSignals::~TerminationSignals()
{
    if (!m_notifier)
        return;
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    // The handlers go before the descriptors close, so that no late signal writes to a closed one.
    for (const int number : kSignals)
        ::sigaction(number, &action, nullptr);
    // The notifier goes before the descriptor it watches.
    delete m_notifier;
    ::close(s_pipe[0]);
    ::close(s_pipe[1]);
    s_pipe[0] = s_pipe[1] = -1;
}

void TerminationSignals::OnReadable()
{
    unsigned char byte = 0;
    while (::read(s_pipe[0], &byte, 1) == 1)
        emit Received(byte);
}

}  // namespace mavo
