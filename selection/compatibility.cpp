// The compatibility search: a plain downward scan from the item just before j.
#include "selection/compatibility.h"

#include <cstddef>

namespace selection {

Instance builtInInstance() {
  return {{kPositions.begin(), kPositions.end()}, {kBonuses.begin(), kBonuses.end()}};
}

std::int32_t p(std::int32_t j, const std::vector<std::int32_t>& positions) {
  if (j <= 0 || static_cast<std::size_t>(j) >= positions.size()) {
    return -1;
  }
  // In 64 bits the bound is exact even for positions within the distance of the 32-bit minimum.
  const std::int64_t bound =
      std::int64_t{positions[static_cast<std::size_t>(j)]} - kCompatibilityDistance;
  for (std::int32_t i = j - 1; i >= 0; --i) {
    if (positions[static_cast<std::size_t>(i)] < bound) {
      return i;
    }
  }
  return -1;
}

}  // namespace selection
