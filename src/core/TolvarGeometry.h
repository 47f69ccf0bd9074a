// Internal to the indicator: the bar pitch and the clamp that keeps pixel
// positions computed in 64 bits inside the canvas's 32-bit range.
#pragma once

#include <cstdint>
#include <limits>

namespace tolvar {

namespace detail {

constexpr int kBarPitch = 16;  // pixels from one bar's left edge to the next

inline std::int32_t ClampToInt32(std::int64_t v) {
    if (v > std::numeric_limits<std::int32_t>::max()) return std::numeric_limits<std::int32_t>::max();
    if (v < std::numeric_limits<std::int32_t>::min()) return std::numeric_limits<std::int32_t>::min();
    return std::int32_t(v);
}

}  // namespace detail

}  // namespace tolvar
