#include "Random.h"

namespace tolvar {

std::uint32_t RandSeed = 0;

std::int32_t Random(std::int32_t N) {
    RandSeed = RandSeed * 134775813u + 1u;  // unsigned arithmetic wraps mod 2^32
    if (N <= 0) return 0;
    return std::int32_t((std::uint64_t(RandSeed) * std::uint32_t(N)) >> 32);
}

}  // namespace tolvar
