#include "totals/bonus_table.h"

#include <algorithm>
#include <cstddef>

#include "selection/compatibility.h"
#include "selection/recurrence.h"

namespace totals {

std::vector<std::int32_t> computeMaxBonus(const std::vector<std::int32_t>& positions,
                                          const std::vector<std::int32_t>& bonuses) {
  const std::size_t n = selection::itemCount(positions, bonuses);
  std::vector<std::int32_t> T(n + 1, 0);
  // Step i = k + 1 handles item k; T[k] rides along in a local.
  std::int32_t best = 0;
  selection::forEachCompatiblePredecessor(positions, n, [&](std::size_t k, std::int32_t a) {
    best = std::max(best, selection::candidateTotal(bonuses[k], a, T));
    T[k + 1] = best;
  });
  return T;
}

}  // namespace totals
