// Checked 32-bit arithmetic for the table computations. Totals of a selection can leave the
// 32-bit range for large bonuses; signed overflow would be undefined, so sums stop at the limits.
#ifndef SELECTION_ARITHMETIC_H
#define SELECTION_ARITHMETIC_H

#include <cstdint>
#include <limits>

namespace selection {

// Returns a + b, or the nearest 32-bit limit when the exact sum lies outside the range.
[[nodiscard]] inline std::int32_t saturatingAdd(std::int32_t a, std::int32_t b) {
  std::int32_t sum = 0;
  if (__builtin_add_overflow(a, b, &sum)) {
    // Both operands share a sign when the sum overflows, so b's sign says which way.
    return b > 0 ? std::numeric_limits<std::int32_t>::max()
                 : std::numeric_limits<std::int32_t>::min();
  }
  return sum;
}

}  // namespace selection

#endif  // SELECTION_ARITHMETIC_H
