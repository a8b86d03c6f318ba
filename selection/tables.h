// The bonus table T and the choice table R of the selection recurrence. Step i handles the item
// with index i - 1 (table ID i): it takes its item when the best total of a selection that holds
// the item is strictly greater than the best total without it.
#ifndef SELECTION_TABLES_H
#define SELECTION_TABLES_H

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "selection/arithmetic.h"

namespace selection {

// Returns the number of items the tables cover: those that have both a position and a bonus,
// at most the greatest 32-bit value so that every table ID fits in 32 bits.
std::size_t itemCount(const std::vector<std::int32_t>& positions,
                      const std::vector<std::int32_t>& bonuses);

// Returns the best total of a selection that holds an item with this bonus whose compatible
// predecessor is a (-1 for none): the bonus plus T[a + 1], the best total of the items 0 to a,
// which all lie far enough below it; with no predecessor T[0] = 0 adds nothing. T must hold
// entries 0 to a + 1. Saturates at the 32-bit limits.
inline std::int32_t candidateTotal(std::int32_t bonus, std::int32_t a,
                                   const std::vector<std::int32_t>& T) {
  return saturatingAdd(bonus, T[static_cast<std::size_t>(std::int64_t{a} + 1)]);
}

// Returns (T, R), each of n + 1 entries for the n = itemCount items. T[i] is the greatest total
// bonus of a selection of mutually compatible items among the first i; R[i] is the table ID of
// the latest step up to i that raised the total, or 0 when none did. A tie does not raise it.
// The table IDs in R need not form one compatible selection. Totals saturate at the 32-bit
// limits. positions should ascend for T to be the true optimum. Costs O(n) time for any order
// of positions.
std::pair<std::vector<std::int32_t>, std::vector<std::int32_t>> computeMaxBonusAndChoices(
    const std::vector<std::int32_t>& positions, const std::vector<std::int32_t>& bonuses);

}  // namespace selection

#endif  // SELECTION_TABLES_H
