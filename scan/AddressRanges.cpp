#include "scan/AddressRanges.h"

#include "common/Substitute.h"
#include "res/Strings.h"

#include <arpa/inet.h>
#include <charconv>

namespace mavo {

std::optional<AddressRange> ParseCidr(std::string_view text, std::string& error)
{
    const std::size_t slash = text.find('/');
    // Without a slash this takes the whole text, and the prefix stays 32: a single address.
    // inet_pton needs the terminated copy.
    const std::string address(text.substr(0, slash));
    in_addr parsed{};
    int prefix = 32;
    bool valid = ::inet_pton(AF_INET, address.c_str(), &parsed) == 1;
    if (valid && slash != std::string_view::npos) {
        const std::string_view bits = text.substr(slash + 1);
        const auto [end, problem] = std::from_chars(bits.data(), bits.data() + bits.size(), prefix);
        // The whole rest must be digits read: "/24x" and a bare "/" are refused.
        valid = problem == std::errc{} && end == bits.data() + bits.size() && prefix >= 0 && prefix <= 32;
    }
    if (!valid) {
        error = Substitute(Tr(text::kRangeNotParsed), {text});
        return std::nullopt;
    }
    if (prefix < 16) {
        error = Substitute(Tr(text::kRangeTooLarge), {text});
        return std::nullopt;
    }
    const std::uint32_t mask = prefix == 0 ? 0 : ~std::uint32_t{0} << (32 - prefix);
    return AddressRange{ntohl(parsed.s_addr) & mask, static_cast<std::uint32_t>(std::uint64_t{1} << (32 - prefix))};
}

std::optional<std::vector<AddressRange>> ParseRanges(std::string_view text, std::string& error)
{
    std::vector<AddressRange> ranges;
    std::uint64_t total = 0;
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t start = text.find_first_not_of(" \t\r\n,;", at);
        if (start == std::string_view::npos)
            break;
        const std::size_t end = std::min(text.find_first_of(" \t\r\n,;", start), text.size());
        const auto range = ParseCidr(text.substr(start, end - start), error);
        if (!range)
            return std::nullopt;
        // Ranges that repeat or overlap are kept and counted each time.
        total += range->count;
        ranges.push_back(*range);
        at = end;
    }
    if (ranges.empty()) {
        error = Tr(text::kRangeMissing);
        return std::nullopt;
    }
    if (total > kMaxRangeAddresses) {
        error = Tr(text::kRangesTooLarge);
        return std::nullopt;
    }
    return ranges;
}

}  // namespace mavo
