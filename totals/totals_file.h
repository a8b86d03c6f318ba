// The totals file: one line "T[i] = <T[i]>" for every index of the bonus table, then the summary
// line "Maximum total bonus = <last T>", every line ending with a line feed, as
// suite_files::appendTotalsLine spells them. The choices file's lines begin as these do.
#ifndef TOTALS_TOTALS_FILE_H
#define TOTALS_TOTALS_FILE_H

#include <cstdint>
#include <system_error>
#include <vector>

#include "text_file/replace_error.h"

namespace totals {

// Writes T to the file at `path` as text_file::writeLines replaces a file, and returns the first
// failure. An empty T gives EINVAL and touches no file.
[[nodiscard]] text_file::WriteFailure writeTotals(const char* path,
                                                  const std::vector<std::int32_t>& T);

}  // namespace totals

#endif  // TOTALS_TOTALS_FILE_H
