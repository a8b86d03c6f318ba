// The compatibility rule between items and the built-in instance that both computing programs
// solve. Two items may stand in one selection only when the later one lies more than
// kCompatibilityDistance units above the earlier one.
#ifndef SELECTION_COMPATIBILITY_H
#define SELECTION_COMPATIBILITY_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "selection/internal/predecessor_stack.h"

namespace selection {

inline constexpr std::int32_t kCompatibilityDistance = 4;

// The built-in instance: item k (table ID k + 1) lies at kPositions[k] and carries kBonuses[k].
inline constexpr std::array<std::int32_t, 5> kPositions{8, 10, 15, 22, 26};
inline constexpr std::array<std::int32_t, 5> kBonuses{15, 5, 25, 15, 5};

// An instance as the table computations take it: item k lies at positions[k] and carries
// bonuses[k].
struct Instance {
  std::vector<std::int32_t> positions;
  std::vector<std::int32_t> bonuses;
};

// Returns the built-in instance, kPositions and kBonuses.
[[nodiscard]] Instance builtInInstance();

// Returns the largest index i < j with positions[i] < positions[j] - kCompatibilityDistance
// (exact for every 32-bit position), or -1 when there is none or j names no item. Costs up to j
// comparisons: for a whole table, use forEachValueOfCompatiblePredecessor.
[[nodiscard]] std::int32_t p(std::int32_t j, const std::vector<std::int32_t>& positions);

// For every j from 0 to count - 1 in order, calls step(j, v) with v the value step returned for
// item p(j, positions), or `none` when that is -1, and keeps the result as item j's value. count
// must not exceed positions.size() or the greatest 32-bit value; costs O(count) time and memory
// in all, for any order of positions.
template <typename Value, typename Step>
void forEachValueOfCompatiblePredecessor(const std::vector<std::int32_t>& positions,
                                         std::size_t count, Value none, Step step) {
  internal::walkPredecessorStack<kCompatibilityDistance>(positions, count, none, step);
}

}  // namespace selection

#endif  // SELECTION_COMPATIBILITY_H
