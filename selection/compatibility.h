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

// Returns the largest index i < j whose item is compatible with item j, that is
// positions[i] < positions[j] - kCompatibilityDistance, or -1 when there is none. The test is
// exact for every 32-bit position. On ascending positions this is the nearest earlier item that
// may join a selection holding item j. A j outside [0, positions.size()) names no item and
// gives -1. Costs up to j comparisons: for a whole table, use
// forEachValueOfCompatiblePredecessor.
[[nodiscard]] std::int32_t p(std::int32_t j, const std::vector<std::int32_t>& positions);

// Carries one value per item along the items in order: for every j from 0 to count - 1, calls
// step(j, v), where v is the value that step returned for item p(j, positions), or `none` when
// that is -1, and keeps what it returns as the value of item j. Works for any order of
// positions; count must not exceed positions.size() or the greatest 32-bit value. Costs O(count)
// time in all and O(count) memory, against the up to j comparisons of each call of p. The
// bonus table carries each item's best total this way, which spares it a look-up of the
// predecessor's entry; a value that is the item's own index hands each item p(j, positions).
template <typename Value, typename Step>
void forEachValueOfCompatiblePredecessor(const std::vector<std::int32_t>& positions,
                                         std::size_t count, Value none, Step step) {
  internal::walkPredecessorStack<kCompatibilityDistance>(positions, count, none, step);
}

}  // namespace selection

#endif  // SELECTION_COMPATIBILITY_H
