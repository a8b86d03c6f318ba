// One pass over the items in order, asking the compatibility search for each item's predecessor.
#include "selection/tables.h"

#include <algorithm>
#include <limits>

#include "selection/arithmetic.h"
#include "selection/compatibility.h"

namespace selection {

std::size_t itemCount(const std::vector<std::int32_t>& positions,
                      const std::vector<std::int32_t>& bonuses) {
  return std::min({positions.size(), bonuses.size(),
                   static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())});
}

std::int32_t candidateTotal(std::size_t i, const std::vector<std::int32_t>& positions,
                            const std::vector<std::int32_t>& bonuses,
                            const std::vector<std::int32_t>& T) {
  const std::int32_t bonus = bonuses[i - 1];
  const std::int32_t a = p(static_cast<std::int32_t>(i - 1), positions);
  // Items 0 to a all lie far enough below item i - 1, so T[a + 1] is theirs to add.
  return a < 0 ? bonus : saturatingAdd(bonus, T[static_cast<std::size_t>(a) + 1]);
}

std::pair<std::vector<std::int32_t>, std::vector<std::int32_t>> computeMaxBonusAndChoices(
    const std::vector<std::int32_t>& positions, const std::vector<std::int32_t>& bonuses) {
  const std::size_t n = itemCount(positions, bonuses);
  std::vector<std::int32_t> T(n + 1, 0);
  std::vector<std::int32_t> R(n + 1, 0);
  for (std::size_t i = 1; i <= n; ++i) {
    const std::int32_t candidate = candidateTotal(i, positions, bonuses, T);
    if (candidate > T[i - 1]) {
      T[i] = candidate;
      R[i] = static_cast<std::int32_t>(i);
    } else {
      T[i] = T[i - 1];
      R[i] = R[i - 1];
    }
  }
  return {std::move(T), std::move(R)};
}

}  // namespace selection
