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

// Returns T, of n + 1 entries for the n = itemCount(positions, bonuses) items: T[0] = 0, and T[i]
// the greater of T[i - 1] and bonuses[i - 1] + T[p(i - 1) + 1], which on ascending positions is
// the best total of a selection among the first i. Totals saturate at the 32-bit limits; costs
// O(n) time for any order of positions.
[[nodiscard]] std::vector<std::int32_t> computeMaxBonus(const std::vector<std::int32_t>& positions,
                                                        const std::vector<std::int32_t>& bonuses);

}  // namespace selection

#endif  // SELECTION_BONUS_TABLE_H
