#include "ports/LinkStates.h"

#include "common/Substitute.h"
#include "res/Strings.h"

#include <charconv>
#include <utility>

namespace mavo {
namespace {

std::uint64_t Number(std::string_view text)
{
    std::uint64_t value = 0;
    std::from_chars(text.data(), text.data() + text.size(), value);
    return value;
}

void ParseLine(std::string_view line, std::map<int, PortLink>& links)
{
    int com = 0;
    const std::size_t space = line.find(' ');
    if (line.substr(0, 3) != "COM" || space == std::string_view::npos)
        return;
    const auto [end, error] = std::from_chars(line.data() + 3, line.data() + space, com);
    if (error != std::errc{} || end != line.data() + space)
        return;
    PortLink link;
    std::string_view rest = line.substr(space + 1);
    while (!rest.empty()) {
        const std::size_t equals = rest.find('=');
        if (equals == std::string_view::npos)
            break;
        const std::string_view key = rest.substr(0, equals);
        if (key == "error") {  // the rest of the line, spaces and all
            link.error = std::string(rest.substr(equals + 1));
            break;
        }
        const std::size_t next = rest.find(' ', equals);
        const std::string_view value = rest.substr(equals + 1, next == std::string_view::npos ? next : next - equals - 1);
        if (key == "state")
            link.state = value;
        else if (key == "device")
            link.device = value;
        else if (key == "path")
            link.path = value;
        else if (key == "to_device")
            link.toDevice = Number(value);
        else if (key == "from_device")
            link.fromDevice = Number(value);
        else if (key == "line")
            link.lineState = value;
        else if (key == "modem")
            link.modemState = value;
        else if (key == "error_time")
            link.errorTime = value;
        rest = next == std::string_view::npos ? std::string_view{} : rest.substr(next + 1);
    }
    links[com] = std::move(link);
}

}  // namespace

std::map<int, PortLink> ParseLinkStates(std::string_view text)
{
    std::map<int, PortLink> links;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        ParseLine(text.substr(0, end), links);
        text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
    }
    return links;
}

std::string LinkStateText(const PortLink& link)
{
    static constexpr std::pair<std::string_view, const char*> kTexts[] = {
        {"no-application", text::kLinkNoApplication}, {"connecting", text::kLinkConnecting},
        {"negotiating", text::kLinkNegotiating},      {"rfc2217", text::kLinkRfc2217},
        {"telnet", text::kLinkTelnet},                {"raw", text::kLinkRaw},
    };
    for (const auto& [state, words] : kTexts)
        if (link.state == state)
            return Tr(words);
    if (link.state == "unreachable")
        return link.error.empty() ? Tr(text::kLinkUnreachable) : Substitute(Tr(text::kLinkUnreachableBecause), {link.error});
    return link.state;
}

}  // namespace mavo
