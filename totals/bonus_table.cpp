#include "totals/bonus_table.h"

#include <algorithm>
#include <cstddef>

#include "selection/tables.h"

namespace totals {

std::vector<std::int32_t> computeMaxBonus(const std::vector<std::int32_t>& positions,
                                          const std::vector<std::int32_t>& bonuses) {
  const std::size_t n = selection::itemCount(positions, bonuses);
  std::vector<std::int32_t> T(n + 1, 0);
  for (std::size_t i = 1; i <= n; ++i) {
    T[i] = std::max(T[i - 1], selection::candidateTotal(i, positions, bonuses, T));
  }
  return T;
}

}  // namespace totals
