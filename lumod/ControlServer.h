#pragma once
// The service's control socket: one request line a connection (with the body it announces, if
// any), answered and closed, or
// answered with a stream for as long as the client stays. Bounded in every way a local client
// could push it: at most kMaxClients at once and kMaxClientsPerUser of one user (the oldest
// connection of whoever holds the most makes room, so that one user's flood closes only that
// user's own), kRequestTime to ask and be answered, at most kMaxStreams streams each holding
// at most kStreamLimit for a slow reader, answers written without ever waiting, and a
// listener that survives running out of descriptors.

#include "lumod/EventLoop.h"
#include "lumod/RequestLine.h"

#include <chrono>
#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <sys/types.h>
#include <vector>

namespace lumo {

// Who is asking, as the kernel says.
struct PeerCredentials {
    pid_t pid = 0;
    uid_t uid = static_cast<uid_t>(-1);
    gid_t gid = static_cast<gid_t>(-1);
    std::vector<gid_t> groups;  // supplementary
};

class ControlServer {
public:
    using Clock = std::chrono::steady_clock;
    struct Reply {
        std::string text;
        bool stream = false;  // the connection stays, and Push adds to it
    };
    // `body`: what the request line announced after it (see RequestLine); mostly empty.
    using Answer = std::function<Reply(int client, std::string_view request, std::string_view body,
                                       const PeerCredentials& peer)>;

    static constexpr std::size_t kMaxClients = 32;
    static constexpr std::size_t kMaxClientsPerUser = 8;
    static constexpr std::size_t kMaxStreams = 8;
    static constexpr std::size_t kStreamLimit = 256 * 1024;
    static constexpr auto kRequestTime = std::chrono::seconds(2);
    // A stream's text goes out in batches: once this much waits, at the loop's next quiet
    // moment (so that a busy port's own bytes never wait on its watchers), or kWatchLatency
    // after the first of it, whichever comes first.
    static constexpr std::size_t kStreamBatch = 32 * 1024;

    // `streamClosed` hears of each stream's end, whoever ended it.
    ControlServer(EventLoop& loop, Answer answer, std::function<void(int client)> streamClosed,
                  std::function<void(const std::string&)> log);
    ~ControlServer();
    ControlServer(const ControlServer&) = delete;
    ControlServer& operator=(const ControlServer&) = delete;

    // Listens at `path` with `mode`, replacing a socket left there (the caller makes sure no
    // live service owns it). False with the reason.
    bool Open(const std::string& path, mode_t mode, std::string& error);

    std::size_t Clients() const { return m_clients.size(); }
    // Adds `text` and `more` to a stream, to be sent soon. False, adding nothing, when its
    // reader is that far behind. Never closes a connection (the caller may be going through its
    // streams).
    bool Push(int client, std::string_view text, std::string_view more = {});
    std::optional<Clock::time_point> Deadline() const;
    void OnTime(Clock::time_point now);
    // Whether a stream holds a whole batch its reader has room for, and sending those.
    bool BatchesWait() const { return m_batchesWait; }
    void SendBatches();
    // Sends what every stream holds, as much as each socket takes without waiting: a service
    // about to end has its watchers told the last of it.
    void SendStreamsNow();

private:
    // Text waiting to be sent, in blocks taken whole from the front: what a slow reader has
    // not taken is never moved, and each byte is copied once on its way in.
    class Outgoing {
    public:
        std::size_t Size() const { return m_size; }
        bool Empty() const { return m_size == 0; }
        // The front block's unsent part.
        std::string_view Front() const
        {
            return m_blocks.empty() ? std::string_view() : std::string_view(m_blocks.front()).substr(m_sent);
        }
        void Append(std::string_view text);
        void Consume(std::size_t count);

    private:
        static constexpr std::size_t kBlock = 64 * 1024;
        std::deque<std::string> m_blocks;
        std::size_t m_sent = 0;  // of the front block
        std::size_t m_size = 0;
    };

    struct Client {
        Clock::time_point deadline;  // a stream's: when what waits is sent (max: nothing waits)
        PeerCredentials peer;
        RequestLine request;
        Outgoing answer;
        bool answering = false;
        bool streaming = false;
        bool waitingForRoom = false;  // the socket was full: the loop sends once it has room
    };

    void OnListener();
    void OnClient(int fd, std::uint32_t events);
    void Close(int fd);
    // Closes a connection still asking when `newcomer`'s would be one too many.
    void MakeRoom(uid_t newcomer);
    void Send(int fd, Client& client);
    // Sends what it can of the answer without closing; false when the connection failed.
    bool Write(int fd, Client& client);
    std::size_t Streams() const;

    EventLoop& m_loop;
    Answer m_answer;
    std::function<void(int client)> m_streamClosed;
    std::function<void(const std::string&)> m_log;
    std::string m_path;
    struct stat m_bound {};  // the socket's node at m_path
    int m_listener = -1;
    bool m_batchesWait = false;
    int m_reserve = -1;  // given up to accept and drop a connection when descriptors run out
    std::map<int, Client> m_clients;
};

}  // namespace lumo
