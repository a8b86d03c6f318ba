// The mechanics of selection::forEachValueOfCompatiblePredecessor; include
// selection/compatibility.h instead.
// Nothing here is part of the interface.
#ifndef SELECTION_INTERNAL_PREDECESSOR_STACK_H
#define SELECTION_INTERNAL_PREDECESSOR_STACK_H

#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <vector>

namespace selection::internal {

// Item i is compatible with a later item j when positions[i] < positions[j] - kDistance. The walk
// hands each item j, in order, the payload of its compatible predecessor, or `none` when it has
// none, and keeps the payload that step(j, that payload) returns for j.
//
// An earlier item i can only be an answer while no item after it lies at or below it: such an
// item passes the test whenever i does and has the larger index. The items still in the running
// form a stack whose positions rise strictly towards the top. When j comes, those at or above
// positions[j] leave it for good; of the rest, only the integers in the kDistance units below
// positions[j] fail the test, so the answer lies within kDistance + 1 entries of the top, and
// no search is needed. An item at the position of the one before it, which is on top, sees the
// same stack below that one and so has the same answer: it just takes that one's place.
template <std::int32_t kDistance, typename Payload, typename Step>
void walkPredecessorStack(const std::vector<std::int32_t>& positions, std::size_t count,
                          Payload none, Step step) {
  struct Running {
    std::int64_t position;
    Payload payload;
  };
  constexpr auto kWindow = static_cast<std::size_t>(kDistance);
  constexpr std::int64_t kBelowAll = std::numeric_limits<std::int64_t>::min();
  // Sentinels below every position keep a window's worth of entries under the top; they never
  // leave, never fail the test and answer `none`. Not a std::vector: it would first zero every
  // entry, a pass over the whole stack that the walk never reads before writing. At 2^20 items
  // a std::vector in its place made BM_Totals take 1.10-1.27 times as long on every shape, and
  // up to 1.7 times on clusters and on equal positions (medians of two runs on one core).
  const std::unique_ptr<Running[]> running(new Running[count + kWindow + 1]);
  std::size_t size = 0;
  for (; size <= kWindow; ++size) {
    running[size] = {kBelowAll, none};
  }
  // How many of the window's entries lie at or above `floor`: the topmost ones, as the stack
  // rises. The count looks at the whole window rather than stopping at the first entry below;
  // BM_Choices/Random against BM_Choices/Ascending shows what that costs on shuffled positions.
  const auto atOrAbove = [&running, &size](std::int64_t floor) {
    std::size_t above = 0;
    for (std::size_t depth = 1; depth <= kWindow; ++depth) {
      above += running[size - depth].position >= floor ? 1 : 0;
    }
    return above;
  };
  std::int64_t previous = kBelowAll;
  Payload before = none;
  for (std::size_t j = 0; j < count; ++j) {
    const std::int64_t position = positions[j];
    if (position == previous) {
      running[size - 1].payload = step(j, before);
      continue;
    }
    std::size_t leaving = 0;
    do {
      leaving = atOrAbove(position);
      size -= leaving;
    } while (leaving == kWindow);
    before = running[size - 1 - atOrAbove(position - kDistance)].payload;
    running[size++] = {position, step(j, before)};
    previous = position;
  }
}

}  // namespace selection::internal

#endif  // SELECTION_INTERNAL_PREDECESSOR_STACK_H
