#pragma once
// The logic's UTF-8 texts as Qt strings.

#include <QString>

#include <string>

namespace mavo {

inline QString Qs(const char* utf8)
{
    return QString::fromUtf8(utf8);
}

inline QString Qs(const std::string& utf8)
{
    return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
}

}  // namespace mavo
