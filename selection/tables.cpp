// One pass over the items in order, with each item's compatible predecessor at hand.
#include "selection/tables.h"

#include "selection/arithmetic.h"
#include "selection/compatibility.h"
#include "selection/recurrence.h"

namespace selection {

std::pair<std::vector<std::int32_t>, std::vector<std::int32_t>> computeMaxBonusAndChoices(
    const std::vector<std::int32_t>& positions, const std::vector<std::int32_t>& bonuses) {
  const std::size_t n = itemCount(positions, bonuses);
  std::vector<std::int32_t> T(n + 1, 0);
  std::vector<std::int32_t> R(n + 1, 0);
  // Step i = k + 1 handles item k. Each item carries T[k + 1], the best total up to it, for the
  // items whose compatible predecessor it is; none gives T[0] = 0.
  std::int32_t best = 0;
  std::int32_t latest = 0;
  forEachValueOfCompatiblePredecessor(
      positions, n, std::int32_t{0}, [&](std::size_t k, std::int32_t bestBefore) {
        const std::int32_t candidate = saturatingAdd(bonuses[k], bestBefore);
        const bool taken = candidate > best;
        best = taken ? candidate : best;
        latest = taken ? static_cast<std::int32_t>(k + 1) : latest;
        T[k + 1] = best;
        R[k + 1] = latest;
        return best;
      });
  return {std::move(T), std::move(R)};
}

}  // namespace selection
