/*
 * Answers one request per local connection from inside the event loop, without blocking on a
 * client. OnListener accepts into m_clients, keyed by descriptor; OnClient gathers the request,
 * passes it to the answer callback and queues the reply, which Send writes before closing the
 * connection or, for a stream, keeping it. Push only queues a stream's text; SendBatches, OnTime
 * or a socket with room again sends it. A deadline limits a request's time but sets a stream's
 * next sending, so the loop has to wake by Deadline and call OnTime.
 */
#include "lumod/ControlServer.h"

#include "lumo/ServiceProtocol.h"
#include "lumod/Clock.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace lumo {

namespace {

// From the kernel, as the peer was when it connected; nobody's rights when it cannot say.
PeerCredentials Credentials(int fd)
{
    PeerCredentials peer;
    ucred credentials{};
    socklen_t size = sizeof credentials;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0)
        return peer;
    peer.pid = credentials.pid;
    peer.uid = credentials.uid;
    peer.gid = credentials.gid;
    // Starts with room for 64 groups. For a peer in more, the kernel fails with ERANGE and puts
    // the bytes needed in size: 100 groups give 400 bytes, and the second call gets a list of
    // exactly 100.
    std::vector<gid_t> groups(64);
    size = static_cast<socklen_t>(groups.size() * sizeof(gid_t));
    int result = ::getsockopt(fd, SOL_SOCKET, SO_PEERGROUPS, groups.data(), &size);
    if (result != 0 && errno == ERANGE) {
        groups.resize(size / sizeof(gid_t));
        result = ::getsockopt(fd, SOL_SOCKET, SO_PEERGROUPS, groups.data(), &size);
    }
    if (result == 0) {
        groups.resize(size / sizeof(gid_t));
        peer.groups = std::move(groups);
    }
    return peer;
}

}  // namespace

ControlServer::ControlServer(EventLoop& loop, Answer answer, std::function<void(int client)> streamClosed,
                             std::function<void(const std::string&)> log)
    : m_loop(loop), m_answer(std::move(answer)), m_streamClosed(std::move(streamClosed)), m_log(std::move(log))
{
}

ControlServer::~ControlServer()
{
    // Whoever hears of a stream's end is going away with this server, its members perhaps
    // already gone: the streams end unheard.
    m_streamClosed = nullptr;
    while (!m_clients.empty())
        Close(m_clients.begin()->first);
    if (m_listener >= 0) {
        m_loop.Forget(m_listener);
        ::close(m_listener);
        // Only its own socket: a successor's may have taken the path since.
        struct stat now {};
        if (::lstat(m_path.c_str(), &now) == 0 && now.st_dev == m_bound.st_dev && now.st_ino == m_bound.st_ino)
            ::unlink(m_path.c_str());
    }
    if (m_reserve >= 0)
        ::close(m_reserve);
}

bool ControlServer::Open(const std::string& path, mode_t mode, std::string& error)
{
    sockaddr_un address{};
    // The path must be shorter than the array because copy writes no terminator; the cleared
    // address supplies it. With Linux's 108 bytes a path may have 107.
    if (path.size() >= sizeof address.sun_path) {
        error = path + ": path too long";
        return false;
    }
    address.sun_family = AF_UNIX;
    path.copy(address.sun_path, path.size());
    struct stat stale {};
    if (::lstat(path.c_str(), &stale) == 0 && S_ISSOCK(stale.st_mode))
        ::unlink(path.c_str());
    m_reserve = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    m_listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    // The mask keeps the new node to its owner until chmod sets the wanted mode, and is put back
    // at once because it belongs to the whole process.
    const mode_t oldMask = ::umask(077);
    const bool bound = m_listener >= 0 && ::bind(m_listener, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    ::umask(oldMask);
    // Listening comes last, so connections are refused until the mode is set and m_bound holds the
    // node's identity for the destructor. The chain stops at the first failure, whose errno makes
    // the message.
    if (!bound || ::chmod(path.c_str(), mode) != 0 || ::lstat(path.c_str(), &m_bound) != 0 ||
        ::listen(m_listener, 64) != 0) {
        error = path + ": " + std::strerror(errno);
        return false;
    }
    m_path = path;
    m_loop.Watch(m_listener, EPOLLIN, [this](std::uint32_t) { OnListener(); });
    return true;
}

void ControlServer::OnListener()
{
    // A bounded number a turn: a flood of connections must not hold up the ports.
    for (std::size_t accepted = 0; accepted < kMaxClients; ++accepted) {
        const int fd = ::accept4(m_listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) {
            if ((errno == EMFILE || errno == ENFILE) && m_reserve >= 0) {
                // Out of descriptors: take the connection with the spare one and drop it, or
                // the level-triggered listener would wake the loop without end.
                ::close(m_reserve);
                const int dropped = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
                if (dropped >= 0)
                    ::close(dropped);
                m_reserve = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
                m_log("control socket: out of descriptors; a connection was dropped");
                continue;
            }
            return;
        }
        Client client;
        // Set once and not extended by arriving bytes, so a client that trickles its request is
        // closed on time all the same.
        client.deadline = Clock::now() + kRequestTime;
        client.peer = Credentials(fd);
        MakeRoom(client.peer.uid);
        m_clients.emplace(fd, std::move(client));
        m_loop.Watch(fd, EPOLLIN, [this, fd](std::uint32_t events) { OnClient(fd, events); });
    }
}

void ControlServer::OnClient(int fd, std::uint32_t events)
{
    const auto found = m_clients.find(fd);
    if (found == m_clients.end())
        return;
    Client& client = found->second;
    if ((!client.answering || client.streaming) && (events & (EPOLLIN | EPOLLHUP | EPOLLERR))) {
        // Enough for a request line at once, and a body in few turns.
        char buffer[4096];
        const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
        // A stream's client is read only to notice its end; what it sends is thrown away. EAGAIN
        // means there was nothing to read and closes nothing.
        if (got <= 0 && !(got < 0 && errno == EAGAIN)) {
            Close(fd);
            return;
        }
        if (got > 0 && !client.answering) {
            Reply reply;
            switch (client.request.Take(std::string_view(buffer, static_cast<std::size_t>(got)))) {
            case RequestLine::State::Incomplete:
                return;
            case RequestLine::State::TooLong:
                reply.text = std::string(answer::kTooLong) + "\n";
                break;
            case RequestLine::State::Complete:
                reply = m_answer(fd, client.request.Line(), client.request.Body(), client.peer);
                break;
            }
            // The answer callback has already run and may count this client as a stream, so it is
            // told of the end here; Close will not repeat it, as streaming is still false. A ninth
            // stream gets the refusal and is closed like an ordinary answer.
            if (reply.stream && Streams() >= kMaxStreams) {
                m_streamClosed(fd);
                reply = {"refused the service keeps " + std::to_string(kMaxStreams) + " watches at most\n", false};
            }
            client.answer.Append(reply.text);
            client.answering = true;
            client.streaming = reply.stream;
            if (client.streaming)
                client.deadline = Clock::time_point::max();  // it stays for as long as it reads
        }
    }
    if (client.answering)
        Send(fd, client);
}

// Fills the last block to kBlock before starting another: 100 KiB into an empty queue makes blocks
// of 64 and 36 KiB. Empty text adds no block.
void ControlServer::Outgoing::Append(std::string_view text)
{
    while (!text.empty()) {
        if (m_blocks.empty() || m_blocks.back().size() >= kBlock) {
            m_blocks.emplace_back();
            m_blocks.back().reserve(kBlock);
        }
        std::string& last = m_blocks.back();
        const std::size_t taken = std::min(text.size(), kBlock - last.size());
        last.append(text.substr(0, taken));
        m_size += taken;
        text.remove_prefix(taken);
    }
}

// count must not exceed the length of Front. A block is dropped once its present bytes are sent,
// even if it was not full, so Front is empty only when the queue is.
void ControlServer::Outgoing::Consume(std::size_t count)
{
    m_sent += count;
    m_size -= count;
    if (m_sent == m_blocks.front().size()) {
        m_blocks.pop_front();
        m_sent = 0;
    }
}

bool ControlServer::Write(int fd, Client& client)
{
    while (!client.answer.Empty()) {
        const std::string_view text = client.answer.Front();
        const ssize_t sent = ::send(fd, text.data(), text.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent < 0)
            return errno == EAGAIN;
        client.answer.Consume(static_cast<std::size_t>(sent));
        if (static_cast<std::size_t>(sent) < text.size())
            return true;  // the socket is full
    }
    return true;
}

// May close the connection and so destroy client: callers must not touch the reference afterwards.
void ControlServer::Send(int fd, Client& client)
{
    if (!Write(fd, client)) {
        Close(fd);
        return;
    }
    if (!client.streaming && client.answer.Empty()) {
        Close(fd);  // the answer ends with the connection
        return;
    }
    // A stream is read for its end as well.
    client.waitingForRoom = !client.answer.Empty();
    m_loop.Watch(fd, (client.streaming ? EPOLLIN : 0u) | (client.waitingForRoom ? EPOLLOUT : 0u), nullptr);
}

bool ControlServer::Push(int client, std::string_view text, std::string_view more)
{
    const auto found = m_clients.find(client);
    // Both pieces are taken or neither: with 250 KiB waiting, 4 and 3 more would make 257, over
    // the limit of 256.
    if (found == m_clients.end() || !found->second.streaming ||
        found->second.answer.Size() + text.size() + more.size() > kStreamLimit)
        return false;
    Client& stream = found->second;
    stream.answer.Append(text);
    stream.answer.Append(more);
    if (stream.waitingForRoom)
        return true;
    // Only the first waiting text starts the clock, so steady pushes cannot put off the sending. A
    // stream waiting for room needs no clock: EPOLLOUT resumes it.
    if (stream.deadline == Clock::time_point::max())
        stream.deadline = Clock::now() + kWatchLatency;
    if (stream.answer.Size() >= kStreamBatch)
        m_batchesWait = true;
    return true;
}

void ControlServer::SendBatches()
{
    // Cleared before sending, so a Push made from the stream-closed callback during the sends can
    // raise it again.
    m_batchesWait = false;
    for (auto client = m_clients.begin(); client != m_clients.end();) {
        const int fd = client->first;
        Client& stream = client->second;
        ++client;  // Send may close it
        if (stream.streaming && !stream.waitingForRoom && stream.answer.Size() >= kStreamBatch) {
            stream.deadline = Clock::time_point::max();
            Send(fd, stream);
        }
    }
}

// Uses Write because Send could close a client and erase it from the map being walked; what a
// socket does not take stays queued.
void ControlServer::SendStreamsNow()
{
    for (auto& [fd, client] : m_clients)
        if (client.streaming)
            Write(fd, client);
}

std::size_t ControlServer::Streams() const
{
    return static_cast<std::size_t>(
        std::count_if(m_clients.begin(), m_clients.end(), [](const auto& client) { return client.second.streaming; }));
}

void ControlServer::Close(int fd)
{
    const auto found = m_clients.find(fd);
    const bool streaming = found != m_clients.end() && found->second.streaming;
    m_loop.Forget(fd);
    ::close(fd);
    // Erased before the callback runs, so a Push to this descriptor from there finds no client and
    // returns false.
    m_clients.erase(fd);
    if (streaming && m_streamClosed)
        m_streamClosed(fd);
}

void ControlServer::MakeRoom(uid_t newcomer)
{
    // Streams are few and bounded apart; the room is made among those still asking, from the
    // user who holds the most of them: a user who floods the socket closes only its own.
    std::map<uid_t, std::size_t> asking;
    for (const auto& [fd, client] : m_clients)
        if (!client.streaming)
            ++asking[client.peer.uid];
    uid_t from = newcomer;
    // The newcomer is not in the map yet, so eight already asking is the limit: that user's own
    // oldest goes, however empty the server is.
    if (asking[newcomer] < kMaxClientsPerUser) {
        if (m_clients.size() < kMaxClients)
            return;
        // The lookup above gave the newcomer an entry, so asking is not empty. If users hold 8, 8
        // and 3, the lower uid with 8 gives one up.
        from = std::max_element(asking.begin(), asking.end(),
                                [](const auto& one, const auto& other) { return one.second < other.second; })
                   ->first;
    }
    // An asking client's deadline is its acceptance time plus kRequestTime, so the earliest
    // deadline marks the oldest connection.
    auto oldest = m_clients.end();
    for (auto client = m_clients.begin(); client != m_clients.end(); ++client)
        if (!client->second.streaming && client->second.peer.uid == from &&
            (oldest == m_clients.end() || client->second.deadline < oldest->second.deadline))
            oldest = client;
    if (oldest != m_clients.end())
        Close(oldest->first);
}

std::optional<ControlServer::Clock::time_point> ControlServer::Deadline() const
{
    std::optional<Clock::time_point> next;
    for (const auto& [fd, client] : m_clients)
        if (client.deadline != Clock::time_point::max())
            next = Earliest(next, client.deadline);
    return next;
}

void ControlServer::OnTime(Clock::time_point now)
{
    for (auto client = m_clients.begin(); client != m_clients.end();) {
        const int fd = client->first;
        ++client;
        Client& due = m_clients.at(fd);
        if (due.deadline > now)
            continue;
        // Expiry sends a stream's waiting text, but closes without a message a client still asking
        // or slow to take its answer.
        if (due.streaming) {
            due.deadline = Clock::time_point::max();
            Send(fd, due);
        } else {
            Close(fd);
        }
    }
}

}  // namespace lumo
