#pragma once
// How each of a port's values in lumod.conf (its COMn. keys) is read: one reading for the port
// service, mavo and the window, so that a value one of them takes the others take, and one they
// refuse is refused for the same reason.

#include "lumo/PortOptions.h"
#include "lumo/Reason.h"

#include <optional>
#include <string_view>

namespace lumo {

// "sha256//" and 44 characters of base64, the form of a 32-byte digest.
bool IsPin(std::string_view text);

// "7E1" and the like: data bits, then N, O, E, M or S; a stop-bit digit may follow.
std::optional<LineFormat> ParseLineFormat(std::string_view text);

std::optional<PortKindChoice> ParsePortKind(std::string_view word);
std::string_view PortKindName(PortKindChoice kind);

// The text without the spaces, tabs and carriage returns around it, as lumod.conf reads its
// keys and values.
std::string_view TrimSpace(std::string_view text);

// A decimal number that is the whole text.
bool ParseWholeNumber(std::string_view text, int& value);

bool IsWholePath(std::string_view value);

// One port key's value (`field`: the key after "COMn.") into `port`: nothing when the field is
// no port key's, else an empty reason, or why the value is refused.
std::optional<Reason> ParsePortField(std::string_view field, std::string_view value, PortOptions& port);

}  // namespace lumo
