// The totals file: one line "T[i] = <T[i]>" for every index of the bonus table, then the summary
// line "Maximum total bonus = <last T>", every line ending with a line feed.
#ifndef TOTALS_TOTALS_FILE_H
#define TOTALS_TOTALS_FILE_H

#include <cstdint>
#include <vector>

namespace totals {

inline constexpr const char* kTotalsFileName = "output.txt";

// Creates or truncates the file at `path` and writes T to it, one write per line. Returns true
// when every line was written and the file closed cleanly; otherwise false, with errno saying
// why, and a regular file that was cut off is removed. T must hold at least one entry,
// as the table computation returns it; for an empty T nothing is opened and the result is false
// with errno EINVAL.
bool writeTotals(const char* path, const std::vector<std::int32_t>& T);

}  // namespace totals

#endif  // TOTALS_TOTALS_FILE_H
