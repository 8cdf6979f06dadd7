// The rounding rules every record uses.
#pragma once

#include <cmath>

namespace system_info_core::detail {

// Nearest integer, halves away from zero (12.5 -> 13, -12.5 -> -13).
inline double round_half_away(double value) { return std::round(value); }

// Two decimals: times 100, nearest integer with halves away from zero, divided
// by 100, all in double precision.
inline double round2(double value) { return std::round(value * 100.0) / 100.0; }

}  // namespace system_info_core::detail
