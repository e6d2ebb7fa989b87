// libFuzzer over what any local user may send the machine's control socket: bytes in whatever
// pieces (NULs, over-long, several requests in one read) through the connection's request line
// and the request parser. The pieces never change the request read, the line read is what came
// before the first line break and within the limit, and what the parser accepts reads back the
// same from its own formatting.

#include "lumo/ServiceProtocol.h"
#include "lumod/RequestLine.h"

#include <cstdlib>
#include <string_view>

namespace {

using lumo::ControlRequest;
using lumo::RequestLine;

// The line as the whole stream defines it, however it arrives.
RequestLine::State Expected(std::string_view stream, std::string_view& line)
{
    const std::size_t end = stream.find('\n');
    if (end != std::string_view::npos && end <= RequestLine::kMaxRequest) {
        line = stream.substr(0, end);
        return RequestLine::State::Complete;
    }
    return stream.size() > RequestLine::kMaxRequest ? RequestLine::State::TooLong : RequestLine::State::Incomplete;
}

void CheckParsed(std::string_view line)
{
    const ControlRequest request = lumo::ParseControlRequest(line);
    switch (request.kind) {
    case ControlRequest::Kind::Change:
        // A change is stored as the service formats it: what was asked must be what is stored.
        if (line.find('\0') != std::string_view::npos ||
            lumo::ParseControlRequest(lumo::FormatChangeRequest(request.change)) != request ||
            request.change.com < lumo::kFirstCom || request.change.com > lumo::kLastCom)
            std::abort();
        break;
    case ControlRequest::Kind::Watch:
    case ControlRequest::Kind::Follow:
        if (lumo::ParseControlRequest(
                lumo::FormatWatchRequest(request.com, request.kind == ControlRequest::Kind::Follow)) != request)
            std::abort();
        break;
    default:
        break;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 1)
        return 0;
    // The first byte seeds the piece sizes, as reads of up to kMaxRequest bytes would cut them;
    // the rest is what the client sent.
    unsigned cut = data[0] | 1u;
    const std::string_view stream(reinterpret_cast<const char*>(data + 1), size - 1);

    RequestLine whole;
    const RequestLine::State wholeState = whole.Take(stream);
    RequestLine pieces;
    RequestLine::State piecesState = RequestLine::State::Incomplete;
    for (std::size_t at = 0; at < stream.size();) {
        cut = cut * 1103515245u + 12345u;
        const std::size_t piece = std::min<std::size_t>(stream.size() - at, (cut >> 16) % RequestLine::kMaxRequest + 1);
        piecesState = pieces.Take(stream.substr(at, piece));
        at += piece;
    }

    std::string_view line;
    const RequestLine::State expected = Expected(stream, line);
    if (wholeState != expected || piecesState != expected)
        std::abort();
    if (expected == RequestLine::State::Complete) {
        if (whole.Line() != line || pieces.Line() != line)
            std::abort();
        CheckParsed(line);
    }
    return 0;
}
