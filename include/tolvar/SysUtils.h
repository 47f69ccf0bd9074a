// Number-to-text and rounding routines of the run-time library.
//
// Reproduced:
//  - IntToStr: plain decimal, no separators.
//  - FloatToStr: general form with up to 15 significant digits, no trailing
//    zeros, whole numbers without a decimal part, exponents written "1E15" and
//    "1E-5"; non-numbers as "NAN", "INF", "-INF".
//  - Format: the fixed-point conversion "%[width].[precision]f" of one
//    extended value (the only form the indicator uses), blank-padded on the left.
//  - Both use the decimal separator of the user's locale, read once from the
//    environment (LC_ALL, LC_NUMERIC, LANG), so the result never depends on
//    whether a GUI application object exists yet.
//  - Ties: the exact binary value is rounded, so 0.125 at two decimals is "0.12".
//  - A number that comes out as zero carries no minus sign ("0.00", "0").
//  - Round: nearest integer, halves to even. Trunc: toward zero.
// Left out: every other format directive, thousands separators, currency.
#pragma once

#include <cstdint>
#include <stdexcept>

#include <tolvar/Types.h>

namespace tolvar {

TOLVAR_EXPORT String IntToStr(std::int64_t value);
TOLVAR_EXPORT String FloatToStr(long double value);

// Formats one extended value with a "%w.pf" pattern (optionally with literal
// text around it). Throws std::invalid_argument for any other directive.
TOLVAR_EXPORT String Format(const String& pattern, long double value);

// The decimal separator used by FloatToStr and Format.
TOLVAR_EXPORT char DecimalSeparator();
// Overrides the separator for this process (for example to pin it in a check).
TOLVAR_EXPORT void SetDecimalSeparator(char separator);

// Nearest integer with halves to even; the argument must be finite and in range.
TOLVAR_EXPORT std::int64_t Round(long double value);
// Toward zero; the argument must be finite and in range.
TOLVAR_EXPORT std::int64_t Trunc(long double value);

}  // namespace tolvar
