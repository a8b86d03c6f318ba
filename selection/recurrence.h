// The pieces of the selection recurrence that the bonus table and the bonus and choice tables
// share: how many items a table covers.
#ifndef SELECTION_RECURRENCE_H
#define SELECTION_RECURRENCE_H

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <vector>

namespace selection {

// Returns the number of items a table covers: those that have both a position and a bonus, at
// most the greatest 32-bit value so that every table ID fits in 32 bits.
[[nodiscard]] inline std::size_t itemCount(const std::vector<std::int32_t>& positions,
                                           const std::vector<std::int32_t>& bonuses) {
  return std::min({positions.size(), bonuses.size(),
                   static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())});
}

}  // namespace selection

#endif  // SELECTION_RECURRENCE_H
