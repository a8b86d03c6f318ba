// Independent oracles for the tests of the bonus table and the choice table: an exhaustive
// search over every selection, and the recurrence exactly as written, step by step with the
// plain linear search p. Neither shares code with the tables they check.
#ifndef SELECTION_TABLE_ORACLES_H
#define SELECTION_TABLE_ORACLES_H

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <random>
#include <utility>
#include <vector>

#include "selection/compatibility.h"

namespace selection::oracles {

using Sequence = std::vector<std::int32_t>;

// The greatest total bonus of a selection among the first `count` items, none two of them
// within the compatibility distance of each other; the empty selection gives 0.
inline std::int64_t bestTotalByExhaustiveSearch(const Sequence& positions, const Sequence& bonuses,
                                                std::size_t count) {
  std::int64_t best = 0;
  for (std::uint32_t subset = 0; subset < (1U << count); ++subset) {
    std::int64_t total = 0;
    bool compatible = true;
    for (std::size_t a = 0; a < count && compatible; ++a) {
      if ((subset >> a & 1U) == 0) {
        continue;
      }
      total += bonuses[a];
      for (std::size_t b = a + 1; b < count; ++b) {
        if ((subset >> b & 1U) != 0 &&
            std::int64_t{positions[b]} - positions[a] <= selection::kCompatibilityDistance) {
          compatible = false;
          break;
        }
      }
    }
    if (compatible) {
      best = std::max(best, total);
    }
  }
  return best;
}

// A random instance of up to `most` items on ascending positions, with gaps of 0 to 7 (0
// repeats a position) and bonuses from -5 to 30: small enough for the exhaustive search.
template <typename Random>
std::pair<Sequence, Sequence> randomAscendingInstance(Random& random, std::size_t most) {
  std::uniform_int_distribution<std::size_t> itemCount(0, most);
  std::uniform_int_distribution<std::int32_t> gap(0, 7);
  std::uniform_int_distribution<std::int32_t> bonus(-5, 30);
  const std::size_t n = itemCount(random);
  Sequence positions;
  Sequence bonuses;
  std::int32_t position = gap(random) - 3;
  for (std::size_t k = 0; k < n; ++k) {
    position += gap(random);
    positions.push_back(position);
    bonuses.push_back(bonus(random));
  }
  return {positions, bonuses};
}

// T and R by the recurrence as written, for every item of `positions` (each with its bonus),
// in 64-bit arithmetic clamped to the 32-bit limits.
inline std::pair<Sequence, Sequence> tablesAsWritten(const Sequence& positions,
                                                     const Sequence& bonuses) {
  const std::size_t n = positions.size();
  Sequence T(n + 1, 0);
  Sequence R(n + 1, 0);
  for (std::size_t i = 1; i <= n; ++i) {
    const std::int32_t a = selection::p(static_cast<std::int32_t>(i - 1), positions);
    const std::int64_t sum =
        std::int64_t{bonuses[i - 1]} + (a < 0 ? 0 : T[static_cast<std::size_t>(a) + 1]);
    const auto candidate = static_cast<std::int32_t>(std::clamp<std::int64_t>(
        sum, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()));
    const bool taken = candidate > T[i - 1];
    T[i] = taken ? candidate : T[i - 1];
    R[i] = taken ? static_cast<std::int32_t>(i) : R[i - 1];
  }
  return {T, R};
}

}  // namespace selection::oracles

#endif  // SELECTION_TABLE_ORACLES_H
