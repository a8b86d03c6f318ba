#include "totals/bonus_table.h"

#include <algorithm>
#include <cstddef>

#include "selection/arithmetic.h"
#include "selection/compatibility.h"
#include "selection/recurrence.h"

namespace totals {

std::vector<std::int32_t> computeMaxBonus(const std::vector<std::int32_t>& positions,
                                          const std::vector<std::int32_t>& bonuses) {
  const std::size_t n = selection::itemCount(positions, bonuses);
  std::vector<std::int32_t> T(n + 1, 0);
  // Step i = k + 1 handles item k; each item carries T[k + 1] for the items whose compatible
  // predecessor it is (see selection::computeMaxBonusAndChoices).
  std::int32_t best = 0;
  selection::forEachValueOfCompatiblePredecessor(
      positions, n, std::int32_t{0}, [&](std::size_t k, std::int32_t bestBefore) {
        best = std::max(best, selection::saturatingAdd(bonuses[k], bestBefore));
        T[k + 1] = best;
        return best;
      });
  return T;
}

}  // namespace totals
