// One pass over the items in order, with each item's compatible predecessor at hand.
#include "selection/tables.h"

#include <algorithm>
#include <limits>

#include "selection/compatibility.h"

namespace selection {

std::size_t itemCount(const std::vector<std::int32_t>& positions,
                      const std::vector<std::int32_t>& bonuses) {
  return std::min({positions.size(), bonuses.size(),
                   static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())});
}

std::pair<std::vector<std::int32_t>, std::vector<std::int32_t>> computeMaxBonusAndChoices(
    const std::vector<std::int32_t>& positions, const std::vector<std::int32_t>& bonuses) {
  const std::size_t n = itemCount(positions, bonuses);
  std::vector<std::int32_t> T(n + 1, 0);
  std::vector<std::int32_t> R(n + 1, 0);
  // Step i = k + 1 handles item k.
  forEachCompatiblePredecessor(positions, n, [&](std::size_t k, std::int32_t a) {
    const std::int32_t candidate = candidateTotal(bonuses[k], a, T);
    if (candidate > T[k]) {
      T[k + 1] = candidate;
      R[k + 1] = static_cast<std::int32_t>(k + 1);
    } else {
      T[k + 1] = T[k];
      R[k + 1] = R[k];
    }
  });
  return {std::move(T), std::move(R)};
}

}  // namespace selection
