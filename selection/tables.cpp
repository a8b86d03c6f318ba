// The choice table, derived from the bonus table that the totals program computes too.
#include "selection/tables.h"

#include <algorithm>
#include <cstddef>

#include "selection/bonus_table.h"

namespace selection {

std::pair<std::vector<std::int32_t>, std::vector<std::int32_t>> computeMaxBonusAndChoices(
    const std::vector<std::int32_t>& positions, const std::vector<std::int32_t>& bonuses) {
  std::vector<std::int32_t> T = computeMaxBonus(positions, bonuses);
  // A step takes its item exactly when its candidate beats T[i - 1], and then T[i] is that
  // candidate: the total rose. So R follows from T alone, in a pass without a search. As T never
  // falls, a block of steps that ends at the total it started from took no item, and its R
  // entries all repeat the one before it. R is appended to, so that no entry is written twice.
  // With the plain loop, R[i] = T[i] > T[i - 1] ? i : R[i - 1], BM_Choices at 2^20 items took
  // 1.23-1.74 times as long on equal positions, 1.15-1.29 on descending ones and 1.07-1.49 on
  // clusters; the blocks cost 6-11 % on ascending and shuffled ones (medians of two runs on one
  // core; callgrind counts 21 % more instructions on equal positions, 4 % fewer on ascending).
  std::vector<std::int32_t> R;
  R.reserve(T.size());
  R.push_back(0);
  std::int32_t latest = 0;
  constexpr std::size_t kBlock = 16;
  for (std::size_t first = 1; first < T.size(); first += kBlock) {
    const std::size_t end = std::min(T.size(), first + kBlock);
    if (T[end - 1] == T[first - 1]) {
      R.insert(R.end(), end - first, latest);
      continue;
    }
    for (std::size_t i = first; i < end; ++i) {
      latest = T[i] > T[i - 1] ? static_cast<std::int32_t>(i) : latest;
      R.push_back(latest);
    }
  }
  return {std::move(T), std::move(R)};
}

}  // namespace selection
