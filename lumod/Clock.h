#pragma once
// The service's clock, and how the times at which its parts next need it are merged: each
// part says when it is next due, or none, and the loop sleeps until the earliest.

#include <algorithm>
#include <chrono>
#include <optional>

namespace lumo {

using Clock = std::chrono::steady_clock;

// None stands for never.
constexpr std::optional<Clock::time_point> Earliest(std::optional<Clock::time_point> one,
                                                    std::optional<Clock::time_point> other)
{
    if (!one)
        return other;
    if (!other)
        return one;
    return std::min(*one, *other);
}

}  // namespace lumo
