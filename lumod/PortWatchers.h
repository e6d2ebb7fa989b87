#pragma once
// Who watches which port's bytes: a copy of each chunk for each of them, through the control
// socket's bounded streams. A slow watcher loses lines, and is told how many; the port never
// waits for it.

#include "lumo/ServiceProtocol.h"
#include "lumod/ControlServer.h"

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

namespace lumo {

class PortWatchers {
public:
    explicit PortWatchers(ControlServer& control) : m_control(control) {}

    void Add(int client, int com) { m_watchers[client] = Watcher{com}; }
    // The port the client watched, when it watched one.
    std::optional<int> Remove(int client);
    bool Watched(int com) const;
    void Forward(int com, WatchEvent::Kind kind, std::string_view bytes, std::uint32_t baud);

private:
    struct Watcher {
        int com;
        std::uint64_t lost = 0;  // chunks it was too slow to take, not yet told
    };

    ControlServer& m_control;
    std::map<int, Watcher> m_watchers;  // by control client
    std::string m_header;               // of the event being forwarded, its buffer kept
};

}  // namespace lumo
