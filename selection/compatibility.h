// The compatibility rule between items and the built-in instance that both computing programs
// solve. Two items may stand in one selection only when the later one lies more than
// kCompatibilityDistance units above the earlier one.
#ifndef SELECTION_COMPATIBILITY_H
#define SELECTION_COMPATIBILITY_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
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
// time in all and O(count) memory.
//
// An earlier item i can only be an answer while no item after it lies at or below it: such an
// item passes the test whenever i does and has the larger index. The items still in the running
// form a stack whose positions rise strictly towards the top. When j comes, those at or above
// positions[j] leave it for good; of the rest, only the integers in the kCompatibilityDistance
// units below positions[j] fail the test, so the answer lies within kCompatibilityDistance + 1
// entries of the top, and no search is needed.
template <typename Visit>
void forEachCompatiblePredecessor(const std::vector<std::int32_t>& positions, std::size_t count,
                                  Visit visit) {
  struct Running {
    std::int64_t position;
    std::int32_t index;
  };
  constexpr auto kWindow = static_cast<std::size_t>(kCompatibilityDistance);
  // Sentinels below every position keep a window's worth of entries under the top; they never
  // leave, never fail the test and answer -1.
  const std::unique_ptr<Running[]> running(new Running[count + kWindow + 1]);
  std::size_t size = 0;
  for (; size <= kWindow; ++size) {
    running[size] = {std::numeric_limits<std::int64_t>::min(), -1};
  }
  // How many of the window's entries lie at or above `floor`: the topmost ones, as the stack
  // rises. Counted rather than looped over, because on positions in random order how many leave
  // or fail follows no pattern that a branch could learn.
  const auto atOrAbove = [&running, &size](std::int64_t floor) {
    std::size_t above = 0;
    for (std::size_t depth = 1; depth <= kWindow; ++depth) {
      above += running[size - depth].position >= floor ? 1 : 0;
    }
    return above;
  };
  for (std::size_t j = 0; j < count; ++j) {
    const std::int64_t position = positions[j];
    std::size_t leaving = 0;
    do {
      leaving = atOrAbove(position);
      size -= leaving;
    } while (leaving == kWindow);
    const std::size_t failing = atOrAbove(position - kCompatibilityDistance);
    visit(j, running[size - 1 - failing].index);
    running[size++] = {position, static_cast<std::int32_t>(j)};
  }
}

}  // namespace selection

#endif  // SELECTION_COMPATIBILITY_H
