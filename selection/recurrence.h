// The pieces of the selection recurrence that the bonus table and the bonus and choice tables
// share: how many items a table covers, and the best total of a selection that holds an item.
#ifndef SELECTION_RECURRENCE_H
#define SELECTION_RECURRENCE_H

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <vector>

#include "selection/arithmetic.h"

namespace selection {

// Returns the number of items a table covers: those that have both a position and a bonus, at
// most the greatest 32-bit value so that every table ID fits in 32 bits.
[[nodiscard]] inline std::size_t itemCount(const std::vector<std::int32_t>& positions,
                                           const std::vector<std::int32_t>& bonuses) {
  return std::min({positions.size(), bonuses.size(),
                   static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())});
}

// Returns the best total of a selection that holds an item with this bonus whose compatible
// predecessor is a (-1 for none): the bonus plus T[a + 1], the best total of the items 0 to a,
// which all lie far enough below it; with no predecessor T[0] = 0 adds nothing. T must hold
// entries 0 to a + 1. Saturates at the 32-bit limits.
[[nodiscard]] inline std::int32_t candidateTotal(std::int32_t bonus, std::int32_t a,
                                                 const std::vector<std::int32_t>& T) {
  return saturatingAdd(bonus, T[static_cast<std::size_t>(std::int64_t{a} + 1)]);
}

}  // namespace selection

#endif  // SELECTION_RECURRENCE_H
