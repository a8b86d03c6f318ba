/*
 * Passes both vectors unchanged to selection::bestTotals and returns the table it gives, keeping
 * no state.
 */
#include "totals/bonus_table.h"

#include "selection/recurrence.h"

namespace totals {

std::vector<std::int32_t> computeMaxBonus(const std::vector<std::int32_t>& positions,
                                          const std::vector<std::int32_t>& bonuses) {
  return selection::bestTotals(positions, bonuses);
}

}  // namespace totals
