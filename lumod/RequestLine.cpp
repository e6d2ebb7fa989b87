#include "lumod/RequestLine.h"

#include <algorithm>

namespace lumo {

RequestLine::State RequestLine::Take(std::string_view bytes)
{
    if (m_state != State::Incomplete)
        return m_state;
    // One byte past the limit is enough to tell a line too long, however the bytes were cut.
    const std::size_t room = kMaxRequest + 1 - m_text.size();
    const std::string_view taken = bytes.substr(0, room);
    const std::size_t end = taken.find('\n');
    if (end != std::string_view::npos) {
        m_text.append(taken.substr(0, end));
        m_state = State::Complete;
    } else {
        m_text.append(taken);
        if (m_text.size() > kMaxRequest)
            m_state = State::TooLong;
    }
    return m_state;
}

}  // namespace lumo
