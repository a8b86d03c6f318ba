// The selection recurrence's bonus table, which the totals program writes as it is and the
// choices program extends with the choice table.
#ifndef SELECTION_RECURRENCE_H
#define SELECTION_RECURRENCE_H

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <vector>

#include "selection/arithmetic.h"
#include "selection/compatibility.h"

namespace selection {

// Returns the number of items a table covers: those that have both a position and a bonus, at
// most the greatest 32-bit value so that every table ID fits in 32 bits.
[[nodiscard]] inline std::size_t itemCount(const std::vector<std::int32_t>& positions,
                                           const std::vector<std::int32_t>& bonuses) {
  return std::min({positions.size(), bonuses.size(),
                   static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())});
}

// Returns T, of n + 1 entries for the n = itemCount(positions, bonuses) items: T[0] = 0, and
// step i (i from 1 to n, for the item with index i - 1) sets T[i] to the greater of T[i - 1]
// and the candidate total, the item's bonus plus the best total of the items up to its
// compatible predecessor. Totals saturate at the 32-bit limits. Costs O(n) for any order of
// positions.
[[nodiscard]] inline std::vector<std::int32_t> bestTotals(
    const std::vector<std::int32_t>& positions, const std::vector<std::int32_t>& bonuses) {
  const std::size_t n = itemCount(positions, bonuses);
  std::vector<std::int32_t> T(n + 1, 0);
  // Each item carries T[k + 1], the best total up to it, for the items whose compatible
  // predecessor it is; none gives T[0] = 0.
  std::int32_t best = 0;
  forEachValueOfCompatiblePredecessor(
      positions, n, std::int32_t{0}, [&](std::size_t k, std::int32_t bestBefore) {
        best = std::max(best, saturatingAdd(bonuses[k], bestBefore));
        T[k + 1] = best;
        return best;
      });
  return T;
}

}  // namespace selection

#endif  // SELECTION_RECURRENCE_H
