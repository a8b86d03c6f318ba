// The bonus table T alone: the best total of every prefix of the items. The totals program
// writes it as it is; the choice table is derived from it.
#ifndef SELECTION_BONUS_TABLE_H
#define SELECTION_BONUS_TABLE_H

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <vector>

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
// compatible predecessor p(i - 1). On ascending positions T[i] is the greatest total bonus of a
// selection of mutually compatible items among the first i. Totals saturate at the 32-bit
// limits. Costs O(n) time for any order of positions.
[[nodiscard]] std::vector<std::int32_t> computeMaxBonus(const std::vector<std::int32_t>& positions,
                                                        const std::vector<std::int32_t>& bonuses);

}  // namespace selection

#endif  // SELECTION_BONUS_TABLE_H
