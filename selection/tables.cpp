// The choice table, derived from the bonus table that the totals program computes too.
#include "selection/tables.h"

#include <cstddef>

#include "selection/bonus_table.h"

namespace selection {

std::pair<std::vector<std::int32_t>, std::vector<std::int32_t>> computeMaxBonusAndChoices(
    const std::vector<std::int32_t>& positions, const std::vector<std::int32_t>& bonuses) {
  std::vector<std::int32_t> T = computeMaxBonus(positions, bonuses);
  // A step takes its item exactly when the total rises, so R follows from T in one pass.
  std::vector<std::int32_t> R(T.size(), 0);
  for (std::size_t i = 1; i < T.size(); ++i) {
    R[i] = T[i] > T[i - 1] ? static_cast<std::int32_t>(i) : R[i - 1];
  }
  return {std::move(T), std::move(R)};
}

}  // namespace selection
