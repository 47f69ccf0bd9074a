// Internal to the indicator: the bar pitch and width, and the clamp that keeps pixel
// positions computed in 64 bits inside the canvas's 32-bit range.
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>

namespace tolvar {

namespace detail {

constexpr int kBarPitch = 16;  // pixels from one bar's left edge to the next
constexpr int kBarWidth = 8;   // the columns of one bar
constexpr int kHatchPitch = 4;  // of the no-data hatching

inline std::int32_t ClampToInt32(std::int64_t v) {
    if (v > std::numeric_limits<std::int32_t>::max()) return std::numeric_limits<std::int32_t>::max();
    if (v < std::numeric_limits<std::int32_t>::min()) return std::numeric_limits<std::int32_t>::min();
    return std::int32_t(v);
}

// The product truncated toward zero, as a cast does, without the x87
// control-word switch a cast of a long double costs: rounded to a double,
// truncated there, and moved back by one where that rounding crossed a whole
// number (it moves a value below 2^52 by at most a quarter). Larger values
// are cast.
inline std::int64_t TruncExactly(long double p) {
    if (!(std::fabs(p) < 4503599627370496.0L)) return static_cast<std::int64_t>(p);
    std::int64_t t = static_cast<std::int64_t>(static_cast<double>(p));
    const long double back = static_cast<long double>(t);
    if (p >= 0 && back > p) --t;
    if (p < 0 && back < p) ++t;
    return t;
}

}  // namespace detail

class TCanvas;
// Hatches the inside of the outlined cell Left..Right-1 x Top..Bottom-1: a
// pixel (x, y) of it is painted when (x - Left) + (y - Top) is a multiple of
// the hatch pitch, which gives lines rising to the right.
void HatchInside(TCanvas& c, int Left, int Top, int Right, int Bottom, std::int32_t Color);

}  // namespace tolvar
