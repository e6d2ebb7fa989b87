// libFuzzer over what any local user may send the machine's control socket: bytes in whatever
// pieces (NULs, over-long, several requests in one read) through the connection's request line
// and the request parser. The pieces never change the request read, the line read is what came
// before the first line break and within the limit, a body is the bytes its line announced, and
// what the parser accepts reads back the same from its own formatting.

#include "lumo/ServiceProtocol.h"
#include "lumod/RequestLine.h"

#include <cstdlib>
#include <string_view>

namespace {

using lumo::ControlRequest;
using lumo::RequestLine;

// The line and its body as the whole stream defines them, however it arrives.
RequestLine::State Expected(std::string_view stream, std::string_view& line, std::string_view& body)
{
    const std::size_t end = stream.find('\n');
    if (end == std::string_view::npos || end > RequestLine::kMaxRequest)
        return stream.size() > RequestLine::kMaxRequest ? RequestLine::State::TooLong : RequestLine::State::Incomplete;
    line = stream.substr(0, end);
    const std::size_t announced = lumo::AnnouncedBody(line).value_or(0);
    if (announced > lumo::kMaxRequestBody)
        return RequestLine::State::TooLong;
    if (stream.size() - end - 1 < announced)
        return RequestLine::State::Incomplete;
    body = stream.substr(end + 1, announced);
    return RequestLine::State::Complete;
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
    case ControlRequest::Kind::Settings:
        if (lumo::ParseControlRequest(lumo::FormatSettingsRequest(request.com)) != request)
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

    std::string_view line, body;
    const RequestLine::State expected = Expected(stream, line, body);
    if (wholeState != expected || piecesState != expected)
        std::abort();
    if (expected == RequestLine::State::Complete) {
        if (whole.Line() != line || pieces.Line() != line || whole.Body() != body || pieces.Body() != body)
            std::abort();
        CheckParsed(line);
    }
    return 0;
}
