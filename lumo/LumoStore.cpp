#include "LumoStore.h"

#include <arpa/inet.h>
#include <charconv>
#include <vector>

namespace lumo {
namespace {

constexpr std::string_view kNotifyModes[] = {"none", "instant", "periodic"};

constexpr std::string_view kHeader =
    "# lumo virtual serial ports: COM number, device server address, serial port, notify mode, keep-alive\n";

std::vector<std::string_view> Words(std::string_view line)
{
    std::vector<std::string_view> words;
    std::size_t at = 0;
    while (at < line.size()) {
        // Counting the carriage return as a blank lets text with CRLF line ends parse too.
        const std::size_t start = line.find_first_not_of(" \t\r", at);
        if (start == std::string_view::npos)
            break;
        const std::size_t end = line.find_first_of(" \t\r", start);
        words.push_back(line.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
        at = end == std::string_view::npos ? line.size() : end;
    }
    return words;
}

template <typename Integer>
bool ParseInteger(std::string_view word, Integer& value)
{
    // Trailing characters fail the end check, so "60s" is refused, as is a number too large for
    // Integer.
    const auto [end, error] = std::from_chars(word.data(), word.data() + word.size(), value);
    return error == std::errc{} && end == word.data() + word.size();
}

bool ParseLine(std::string_view line, Mappings& mappings)
{
    const std::vector<std::string_view> words = Words(line);
    if (words.empty() || words[0].front() == '#')
        return true;
    // The count is tested first, so words[1] to words[4] exist below; a comment after a mapping
    // makes extra words and fails the line.
    const std::optional<int> com = words.size() == 5 ? mavo::ParseComName(words[0]) : std::nullopt;
    if (!com || mappings.count(*com))
        return false;
    // inet_pton would read the address only up to a NUL, and store less than was written.
    const std::string dotted(words[1]);
    in_addr address{};
    if (dotted.find('\0') != std::string::npos || inet_pton(AF_INET, dotted.c_str(), &address) != 1)
        return false;
    Mapping mapping{ntohl(address.s_addr), 0, 0, 0};
    if (!ParseInteger(words[2], mapping.devicePort) || !ParseInteger(words[3], mapping.notifyMode) ||
        !ParseInteger(words[4], mapping.keepAlive))
        return false;
    mappings.emplace(*com, mapping);
    return true;
}

}  // namespace

std::optional<std::int32_t> ParseNotifyMode(std::string_view word)
{
    for (std::int32_t mode = 0; mode < 3; ++mode)
        if (word == kNotifyModes[mode])
            return mode;
    return std::nullopt;
}

std::string NotifyModeName(std::int32_t mode)
{
    return mode >= 0 && mode < 3 ? std::string(kNotifyModes[mode]) : std::to_string(mode);
}

bool ParseStore(std::string_view text, Mappings& mappings)
{
    mappings.clear();
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        // Without a line break end is npos and substr takes the rest, so the last line needs none.
        if (!ParseLine(text.substr(0, end), mappings))
            return false;
        text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
    }
    return true;
}

bool ApplyMapping(Mappings& mappings, int com, const std::optional<Mapping>& mapping)
{
    if (!mapping)
        return mappings.erase(com) != 0;
    // try_emplace leaves an existing entry untouched, so the old mapping can still be compared and
    // an identical one reported as no change.
    const auto [where, added] = mappings.try_emplace(com, *mapping);
    if (!added && where->second == *mapping)
        return false;
    where->second = *mapping;
    return true;
}

std::string FormatMapping(int com, const Mapping& mapping)
{
    char dotted[INET_ADDRSTRLEN] = {};
    const in_addr address{htonl(mapping.address)};
    inet_ntop(AF_INET, &address, dotted, sizeof dotted);
    return mavo::ComName(com) + ' ' + dotted + ' ' + std::to_string(mapping.devicePort) + ' ' +
           std::to_string(mapping.notifyMode) + ' ' + std::to_string(mapping.keepAlive);
}

std::string FormatStore(const Mappings& mappings)
{
    std::string text(kHeader);
    for (const auto& [com, mapping] : mappings) {
        text += FormatMapping(com, mapping) + '\n';
    }
    return text;
}

}  // namespace lumo
