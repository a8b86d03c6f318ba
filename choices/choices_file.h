// The choices file: one line "T[i] = <T[i]>, R[i] = <R[i]>" for every index of the tables, then
// the summary line "Maximum total bonus = <last T>". Every line ends with a line feed, and each
// table line ends with its R value as its last token, which is what the table-ID program reads.
#ifndef CHOICES_CHOICES_FILE_H
#define CHOICES_CHOICES_FILE_H

#include <cstdint>
#include <system_error>
#include <vector>

#include "text_file/replace_error.h"

namespace choices {

// Writes T and R to the file at `path` as text_file::writeLines replaces a file, and returns the
// first failure. T and R must have the same number of entries, at least one; other tables give
// EINVAL and touch no file.
[[nodiscard]] text_file::WriteFailure writeChoices(const char* path,
                                                   const std::vector<std::int32_t>& T,
                                                   const std::vector<std::int32_t>& R);

}  // namespace choices

#endif  // CHOICES_CHOICES_FILE_H
