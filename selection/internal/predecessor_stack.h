// The mechanics of selection::forEachValueOfCompatiblePredecessor; include
// selection/compatibility.h instead.
// Nothing here is part of the interface.
#ifndef SELECTION_INTERNAL_PREDECESSOR_STACK_H
#define SELECTION_INTERNAL_PREDECESSOR_STACK_H

#include <cstddef>
#include <cstdint>
#include <limits>
#include <vector>

namespace selection::internal {

// Item i is compatible with a later item j when positions[i] < positions[j] - kDistance. The walk
// hands each item j, in order, the payload of its compatible predecessor, or `none` when it has
// none, and keeps the payload that step(j, that payload) returns for j.
//
// An earlier item i can only be an answer while no item after it lies at or below it: such an
// item passes the test whenever i does and has the larger index. The items still in the running
// form a stack whose positions rise strictly towards the top. When j comes, those at or above
// positions[j] leave it for good. Of the rest, only those in the kDistance units below
// positions[j] fail the test; as positions are integers, there are at most kDistance of them.
// Each item enters and leaves the stack once, so the walk costs O(count) for any order.
template <std::int32_t kDistance, typename Payload, typename Step>
void walkPredecessorStack(const std::vector<std::int32_t>& positions, std::size_t count,
                          Payload none, Step step) {
  struct Running {
    Running(std::int64_t at, Payload value) : position(at), payload(value) {}
    std::int64_t position;
    Payload payload;
  };
  // A sentinel below every position: it never leaves, always passes the test and answers `none`.
  // Room for every item is reserved at once. Grown by push_back instead, the stack made
  // BM_Totals/Ascending at 2^20 items take 4.5 times as long, and Equal no faster.
  std::vector<Running> running;
  running.reserve(count + 1);
  running.emplace_back(std::numeric_limits<std::int64_t>::min(), none);
  for (std::size_t j = 0; j < count; ++j) {
    const std::int64_t position = positions[j];
    while (running.back().position >= position) {
      running.pop_back();
    }
    std::size_t answer = running.size() - 1;
    while (running[answer].position >= position - kDistance) {
      --answer;
    }
    // Built in place. GCC 12 copies a pushed temporary by one 16-byte load of its two smaller
    // stores, which stalls the next step's read of the top: BM_Totals at 2^20 items took 4 times
    // as long on Equal and 1.8 times on Ascending.
    running.emplace_back(position, step(j, running[answer].payload));
  }
}

}  // namespace selection::internal

#endif  // SELECTION_INTERNAL_PREDECESSOR_STACK_H
