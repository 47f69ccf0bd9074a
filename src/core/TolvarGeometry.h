// Internal to the indicator: the bar pitch and the clamp that keeps pixel
// positions computed in 64 bits inside the canvas's 32-bit range.
#pragma once

#include <cstdint>
#include <limits>

namespace tolvar {

namespace detail {

constexpr int kBarPitch = 16;  // pixels from one bar's left edge to the next
constexpr int kHatchPitch = 4;  // of the no-data hatching

inline std::int32_t ClampToInt32(std::int64_t v) {
    if (v > std::numeric_limits<std::int32_t>::max()) return std::numeric_limits<std::int32_t>::max();
    if (v < std::numeric_limits<std::int32_t>::min()) return std::numeric_limits<std::int32_t>::min();
    return std::int32_t(v);
}

}  // namespace detail

class TCanvas;
// Hatches the inside of the outlined cell Left..Right-1 x Top..Bottom-1: a
// pixel (x, y) of it is painted when (x - Left) + (y - Top) is a multiple of
// the hatch pitch, which gives lines rising to the right.
void HatchInside(TCanvas& c, int Left, int Top, int Right, int Bottom, std::int32_t Color);

}  // namespace tolvar
