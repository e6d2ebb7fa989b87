// libFuzzer over the Telnet/RFC 2217 decoder: whatever a server sends, in whatever pieces,
// the decoder neither crashes nor grows, and the pieces never change what it decodes.

#include "lumod/TelnetCodec.h"

#include <cstdlib>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using lumo::TelnetClient;
    if (size < 1)
        return 0;
    // The first byte chooses where the stream is cut; the rest is the stream.
    const std::size_t split = size > 1 ? data[0] % size : 0;
    const std::uint8_t* stream = data + 1;
    const std::size_t length = size - 1;

    std::string whole, wholeReply, cut, cutReply;
    std::vector<lumo::ServerNotice> wholeNotices, cutNotices;
    TelnetClient one;
    one.Greeting();
    one.Receive(stream, length, whole, wholeReply, wholeNotices);
    TelnetClient two;
    two.Greeting();
    const std::size_t first = std::min(split, length);
    two.Receive(stream, first, cut, cutReply, cutNotices);
    two.Receive(stream + first, length - first, cut, cutReply, cutNotices);

    // Data never exceeds what came in; each answer answers three bytes of a request.
    if (whole.size() > length || wholeReply.size() > length || wholeNotices.size() > length / 5 + 1)
        std::abort();
    if (whole != cut || wholeReply != cutReply || wholeNotices.size() != cutNotices.size())
        std::abort();
    for (std::size_t i = 0; i < wholeNotices.size(); ++i)
        if (wholeNotices[i].command != cutNotices[i].command || wholeNotices[i].value != cutNotices[i].value)
            std::abort();
    return 0;
}
