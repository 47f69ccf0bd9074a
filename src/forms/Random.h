// The run-time library's pseudo-random generator.
//
// Reproduced:
//  - One 32-bit unsigned state, RandSeed, 0 at program start; nothing seeds
//    it unless the program does.
//  - Random(N) first advances the state, RandSeed := RandSeed * 134775813 + 1
//    (mod 2^32), then returns the upper 32 bits of the 64-bit product of the
//    new state and N: a number from 0 to N - 1. The sequence is therefore the
//    same on every run.
//  - Random(N) for N <= 0 advances the state and returns 0.
// Left out: Randomize (seeding from the clock), the floating-point Random,
// RandG. The state is not guarded: the generator belongs to the GUI thread.
#pragma once

#include <cstdint>

namespace tolvar {

extern std::uint32_t RandSeed;

std::int32_t Random(std::int32_t N);

}  // namespace tolvar
