#pragma once
// What a service hands its successor about a connection, as `name=value` lines: numbers as
// they are, bytes in hex. Read back whole or not at all.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace lumo {

class SavedFields {
public:
    void Put(const std::string& name, std::uint64_t value);
    void PutBytes(const std::string& name, std::string_view bytes);
    const std::string& Text() const { return m_text; }

    // None when a line is no field or its bytes no hex.
    static std::optional<SavedFields> Parse(std::string_view text);
    // The field's value, or none when it is missing or out of `max`.
    std::optional<std::uint64_t> Number(const std::string& name, std::uint64_t max) const;
    std::optional<std::string> Bytes(const std::string& name) const;

private:
    std::string m_text;
    std::map<std::string, std::string, std::less<>> m_fields;
};

}  // namespace lumo
