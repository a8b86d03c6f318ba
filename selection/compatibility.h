// The compatibility rule between items and the built-in instance that both computing programs
// solve. Two items may stand in one selection only when the later one lies more than
// kCompatibilityDistance units above the earlier one.
#ifndef SELECTION_COMPATIBILITY_H
#define SELECTION_COMPATIBILITY_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace selection {

inline constexpr std::int32_t kCompatibilityDistance = 4;

// The built-in instance: item k (table ID k + 1) lies at kPositions[k] and carries kBonuses[k].
inline constexpr std::array<std::int32_t, 5> kPositions{8, 10, 15, 22, 26};
inline constexpr std::array<std::int32_t, 5> kBonuses{15, 5, 25, 15, 5};

// Returns the largest index i < j whose item is compatible with item j, that is
// positions[i] < positions[j] - kCompatibilityDistance, or -1 when there is none. The test is
// exact for every 32-bit position. On ascending positions this is the nearest earlier item that
// may join a selection holding item j. A j outside [0, positions.size()) names no item and
// gives -1. Costs up to j comparisons: for a whole table, use forEachCompatiblePredecessor.
std::int32_t p(std::int32_t j, const std::vector<std::int32_t>& positions);

// Calls visit(j, p(j, positions)) for every j from 0 to count - 1 in order, for any order of
// positions; count must not exceed positions.size() or the greatest 32-bit value. Costs O(count)
// time in all and at most count indices of memory.
//
// An earlier item i can only be an answer while no item after it lies at or below it: such an
// item passes the test whenever i does and has the larger index. The items still in the running
// form a stack whose positions rise strictly towards the top. The answer for j is the topmost one
// below positions[j] - kCompatibilityDistance; those above it either lie at or above positions[j],
// and leave the stack when j joins it, or are among the few integers just below positions[j].
template <typename Visit>
void forEachCompatiblePredecessor(const std::vector<std::int32_t>& positions, std::size_t count,
                                  Visit visit) {
  std::vector<std::int32_t> running;
  running.reserve(count);
  for (std::size_t j = 0; j < count; ++j) {
    const std::int32_t position = positions[j];
    while (!running.empty() && positions[static_cast<std::size_t>(running.back())] >= position) {
      running.pop_back();
    }
    // At most kCompatibilityDistance entries lie within the distance below position.
    const std::int64_t bound = std::int64_t{position} - kCompatibilityDistance;
    std::size_t top = running.size();
    while (top > 0 && positions[static_cast<std::size_t>(running[top - 1])] >= bound) {
      --top;
    }
    visit(j, top > 0 ? running[top - 1] : std::int32_t{-1});
    running.push_back(static_cast<std::int32_t>(j));
  }
}

}  // namespace selection

#endif  // SELECTION_COMPATIBILITY_H
