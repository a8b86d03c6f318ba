// The bonus table T and the choice table R of the selection recurrence. Step i handles the item
// with index i - 1 (table ID i): it takes its item when the best total of a selection that holds
// the item is strictly greater than the best total without it.
#ifndef SELECTION_TABLES_H
#define SELECTION_TABLES_H

#include <cstdint>
#include <utility>
#include <vector>

namespace selection {

// Returns (T, R), each of n + 1 entries for the n = itemCount(positions, bonuses) items: T as
// computeMaxBonus gives it, and R[i] the table ID of the latest step up to i that raised the total
// strictly, or 0 when none did. Costs O(n) time for any order of positions.
[[nodiscard]] std::pair<std::vector<std::int32_t>, std::vector<std::int32_t>>
computeMaxBonusAndChoices(const std::vector<std::int32_t>& positions,
                          const std::vector<std::int32_t>& bonuses);

}  // namespace selection

#endif  // SELECTION_TABLES_H
