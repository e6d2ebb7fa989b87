#include "lumod/RequestLine.h"

#include "lumo/ServiceProtocol.h"

#include <algorithm>

namespace lumo {

RequestLine::State RequestLine::Take(std::string_view bytes)
{
    if (m_state != State::Incomplete)
        return m_state;
    if (!m_lineDone) {
        // One byte past the limit is enough to tell a line too long, however the bytes were cut.
        const std::size_t room = kMaxRequest + 1 - m_text.size();
        const std::string_view taken = bytes.substr(0, room);
        const std::size_t end = taken.find('\n');
        if (end == std::string_view::npos) {
            m_text.append(taken);
            if (m_text.size() > kMaxRequest)
                m_state = State::TooLong;
            return m_state;
        }
        m_text.append(taken.substr(0, end));
        m_lineLength = m_text.size();
        m_lineDone = true;
        bytes.remove_prefix(end + 1);
        const std::optional<std::size_t> body = AnnouncedBody(Line());
        if (body && *body > kMaxRequestBody)
            return m_state = State::TooLong;
        m_text += '\n';
        m_bodyStart = m_text.size();
        m_bodyLength = body.value_or(0);
    }
    const std::size_t have = m_text.size() - m_bodyStart;
    m_text.append(bytes.substr(0, m_bodyLength - have));
    if (m_text.size() - m_bodyStart == m_bodyLength)
        m_state = State::Complete;
    return m_state;
}

}  // namespace lumo
