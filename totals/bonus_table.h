// The bonus table T alone: the best total of every prefix of the items, without recording
// which items raised it.
#ifndef TOTALS_BONUS_TABLE_H
#define TOTALS_BONUS_TABLE_H

#include <cstdint>
#include <vector>

namespace totals {

// Returns T, of n + 1 entries for the items that have both a position and a bonus: T[i] is the
// greatest total bonus of a selection of mutually compatible items among the first i. It equals
// the T of selection::computeMaxBonusAndChoices for every input. Totals saturate at the 32-bit
// limits. Costs O(n) time for any order of positions.
[[nodiscard]] std::vector<std::int32_t> computeMaxBonus(const std::vector<std::int32_t>& positions,
                                                        const std::vector<std::int32_t>& bonuses);

}  // namespace totals

#endif  // TOTALS_BONUS_TABLE_H
