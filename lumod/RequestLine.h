#pragma once
// A control connection's request as its bytes arrive, in whatever pieces: the line before the
// first line break, at most kMaxRequest bytes, and whatever comes with it or after it ignored.
// Holds kMaxRequest + 1 bytes at most, whatever a client sends.

#include <cstddef>
#include <string>
#include <string_view>

namespace lumo {

class RequestLine {
public:
    static constexpr std::size_t kMaxRequest = 256;
    enum class State { Incomplete, Complete, TooLong };

    // Takes the next bytes; once the line is complete or too long, more change nothing.
    State Take(std::string_view bytes);
    // The request, without its line break, once Complete.
    std::string_view Line() const { return m_text; }

private:
    std::string m_text;
    State m_state = State::Incomplete;
};

}  // namespace lumo
