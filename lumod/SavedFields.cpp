#include "lumod/SavedFields.h"

#include <charconv>

namespace lumo {
namespace {

constexpr char kHex[] = "0123456789abcdef";

int HexValue(char digit)
{
    if (digit >= '0' && digit <= '9')
        return digit - '0';
    if (digit >= 'a' && digit <= 'f')
        return digit - 'a' + 10;
    return -1;
}

}  // namespace

void SavedFields::Put(const std::string& name, std::uint64_t value)
{
    m_text += name + "=" + std::to_string(value) + "\n";
}

void SavedFields::PutBytes(const std::string& name, std::string_view bytes)
{
    m_text += name + "=";
    for (const char byte : bytes) {
        const auto value = static_cast<unsigned char>(byte);
        m_text += kHex[value >> 4];
        m_text += kHex[value & 15];
    }
    m_text += "\n";
}

std::optional<SavedFields> SavedFields::Parse(std::string_view text)
{
    SavedFields fields;
    fields.m_text = std::string(text);
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        const std::string_view line = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
        const std::size_t equals = line.find('=');
        if (equals == std::string_view::npos || equals == 0)
            return std::nullopt;
        fields.m_fields[std::string(line.substr(0, equals))] = std::string(line.substr(equals + 1));
    }
    return fields;
}

std::optional<std::uint64_t> SavedFields::Number(const std::string& name, std::uint64_t max) const
{
    const auto field = m_fields.find(name);
    if (field == m_fields.end())
        return std::nullopt;
    std::uint64_t value = 0;
    const std::string& text = field->second;
    const auto [end, failure] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (failure != std::errc() || end != text.data() + text.size() || value > max)
        return std::nullopt;
    return value;
}

std::optional<std::string> SavedFields::Bytes(const std::string& name) const
{
    const auto field = m_fields.find(name);
    if (field == m_fields.end() || field->second.size() % 2 != 0)
        return std::nullopt;
    std::string bytes;
    for (std::size_t at = 0; at < field->second.size(); at += 2) {
        const int high = HexValue(field->second[at]), low = HexValue(field->second[at + 1]);
        if (high < 0 || low < 0)
            return std::nullopt;
        bytes += static_cast<char>(high * 16 + low);
    }
    return bytes;
}

}  // namespace lumo
