#include "selection/bonus_table.h"

#include "selection/arithmetic.h"
#include "selection/compatibility.h"

namespace selection {

std::vector<std::int32_t> computeMaxBonus(const std::vector<std::int32_t>& positions,
                                          const std::vector<std::int32_t>& bonuses) {
  const std::size_t n = itemCount(positions, bonuses);
  std::vector<std::int32_t> T(n + 1, 0);
  // Each item carries T[k + 1], the best total up to it, for the items whose compatible
  // predecessor it is; none gives T[0] = 0.
  std::int32_t best = 0;
  forEachValueOfCompatiblePredecessor(
      positions, n, std::int32_t{0}, [&](std::size_t k, std::int32_t bestBefore) {
        best = std::max(best, saturatingAdd(bonuses[k], bestBefore));
        T[k + 1] = best;
        return best;
      });
  return T;
}

}  // namespace selection
