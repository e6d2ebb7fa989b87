#pragma once
// A control connection's request as its bytes arrive, in whatever pieces: the line before the
// first line break, at most kMaxRequest bytes, and for a line that announces a body (see
// lumo::AnnouncedBody) that many bytes after it, at most lumo::kMaxRequestBody; whatever comes
// after is ignored. Holds no more than those bounds, whatever a client sends.

#include <cstddef>
#include <string>
#include <string_view>

namespace lumo {

class RequestLine {
public:
    static constexpr std::size_t kMaxRequest = 256;
    enum class State { Incomplete, Complete, TooLong };

    // Takes the next bytes; once the request is complete or too long, more change nothing.
    State Take(std::string_view bytes);
    // The request, without its line break, once Complete.
    std::string_view Line() const { return std::string_view(m_text).substr(0, m_lineLength); }
    // The bytes the line announced, once Complete; empty for a line without.
    std::string_view Body() const { return std::string_view(m_text).substr(m_bodyStart); }

private:
    std::string m_text;  // the line, then its line break and its body once the line is whole
    std::size_t m_lineLength = 0;
    std::size_t m_bodyStart = 0;
    std::size_t m_bodyLength = 0;
    bool m_lineDone = false;
    State m_state = State::Incomplete;
};

}  // namespace lumo
