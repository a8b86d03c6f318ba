#include "choices/choices_file.h"

#include <cerrno>
#include <cinttypes>
#include <cstddef>
#include <cstdio>

#include "text_file/line_output.h"

namespace choices {

bool writeChoices(const char* path, const std::vector<std::int32_t>& T,
                  const std::vector<std::int32_t>& R) {
  if (T.empty() || T.size() != R.size()) {
    errno = EINVAL;
    return false;
  }
  std::FILE* file = std::fopen(path, "w");
  if (file == nullptr) {
    return false;
  }
  bool written = true;
  for (std::size_t i = 0; i < T.size() && written; ++i) {
    written = text_file::flushLine(
        file, std::fprintf(file, "T[%zu] = %" PRId32 ", R[%zu] = %" PRId32 "\n", i, T[i], i, R[i]));
  }
  written =
      written && text_file::flushLine(
                     file, std::fprintf(file, "Maximum total bonus = %" PRId32 "\n", T.back()));
  return text_file::closeWritten(file, written);
}

}  // namespace choices
