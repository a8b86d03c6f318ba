// The choices file: one line "T[i] = <T[i]>, R[i] = <R[i]>" for every index of the tables, then
// the summary line "Maximum total bonus = <last T>". Every line ends with a line feed, and each
// table line ends with its R value as its last token, which is what the table-ID program reads.
#ifndef CHOICES_CHOICES_FILE_H
#define CHOICES_CHOICES_FILE_H

#include <cstdint>
#include <vector>

namespace choices {

inline constexpr const char* kChoicesFileName = "corvane_out.txt";

// Creates or truncates the file at `path` and writes T and R to it, one write per line. Returns
// true when every line was written and the file closed cleanly; otherwise false, with errno
// saying why, and a regular file that was cut off is removed. T and R must have the same
// number of entries, at least one, as the table computation returns them; for any other pair
// nothing is opened and the result is false with errno EINVAL.
bool writeChoices(const char* path, const std::vector<std::int32_t>& T,
                  const std::vector<std::int32_t>& R);

}  // namespace choices

#endif  // CHOICES_CHOICES_FILE_H
