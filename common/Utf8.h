#pragma once
// The logic's UTF-8 texts as Qt strings.

#include "common/Translation.h"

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

// One of the program's own texts, in the user's language.
inline QString TrQ(const char* source)
{
    return Qs(Tr(source));
}

}  // namespace mavo
