#include "ports/LinkStates.h"

#include "common/Substitute.h"
#include "res/Strings.h"

#include <utility>

namespace mavo {

using lumo::LinkState;
using lumo::LinkStateName;

std::string LinkStateText(const lumo::PortStatus& link)
{
    static constexpr std::pair<LinkState, const char*> kTexts[] = {
        {LinkState::NoApplication, text::kLinkNoApplication}, {LinkState::Connecting, text::kLinkConnecting},
        {LinkState::Negotiating, text::kLinkNegotiating},     {LinkState::Rfc2217, text::kLinkRfc2217},
        {LinkState::Telnet, text::kLinkTelnet},               {LinkState::Raw, text::kLinkRaw},
    };
    // States arrive as names, so they are compared as text. Unreachable is left out of the table
    // because its words may include the error.
    for (const auto& [state, words] : kTexts)
        if (link.state == LinkStateName(state))
            return Tr(words);
    if (link.state == LinkStateName(LinkState::Unreachable))
        return link.error.empty() ? Tr(text::kLinkUnreachable) : Substitute(Tr(text::kLinkUnreachableBecause), {link.error});
    // A state name not known here is shown as it came instead of leaving the cell blank.
    return link.state;
}

std::string LinkCountersText(const lumo::PortStatus& link)
{
    std::string text = Substitute(Tr(text::kLinkCounters),
                                  {std::to_string(link.toDevice), std::to_string(link.fromDevice),
                                   std::to_string(link.droppedStale + link.droppedFull), std::to_string(link.connects),
                                   std::to_string(link.disconnects)});
    if (link.kind == "device" || link.kind == "pty")
        text.append("\n").append(Tr(link.kind == "device" ? text::kLinkKindDevice : text::kLinkKindPty));
    if (!link.unconfirmed.empty())
        text.append("\n").append(Substitute(Tr(text::kLinkUnconfirmed), {link.unconfirmed}));
    if (link.tls)
        text.append("\n").append(Substitute(Tr(text::kLinkTls), {link.tls->version, link.tls->cipher,
                                                                  link.tls->verifiedBy, link.tls->peer, link.tls->pin}));
    if (!link.error.empty())
        text.append("\n").append(Substitute(Tr(text::kLinkLastError), {link.errorTime, link.error}));
    return text;
}

}  // namespace mavo
