// The totals file: one line "T[i] = <T[i]>" for every index of the bonus table, then the summary
// line "Maximum total bonus = <last T>", every line ending with a line feed.
#ifndef TOTALS_TOTALS_FILE_H
#define TOTALS_TOTALS_FILE_H

#include <cstdint>
#include <system_error>
#include <vector>

namespace totals {

inline constexpr const char* kTotalsFileName = "output.txt";

// Writes T to the file at `path`, one write per line, replacing an earlier file only once the
// new one is whole (see text_file::writeLines). Returns the first failure, after which an earlier
// file stands as it was. T must hold at least one entry, as the table computation returns it;
// an empty table gives EINVAL and touches no file.
[[nodiscard]] std::error_code writeTotals(const char* path, const std::vector<std::int32_t>& T);

}  // namespace totals

#endif  // TOTALS_TOTALS_FILE_H
