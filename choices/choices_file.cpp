#include "choices/choices_file.h"

#include <cerrno>
#include <cinttypes>
#include <cstddef>
#include <cstdio>

namespace choices {

namespace {

// Closes a file whose writing failed, keeping the errno of that failure.
bool abandon(std::FILE* file) {
  const int error = errno;
  std::fclose(file);
  errno = error;
  return false;
}

}  // namespace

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
  for (std::size_t i = 0; i < T.size(); ++i) {
    if (std::fprintf(file, "T[%zu] = %" PRId32 ", R[%zu] = %" PRId32 "\n", i, T[i], i, R[i]) < 0 ||
        std::fflush(file) != 0) {
      return abandon(file);
    }
  }
  if (std::fprintf(file, "Maximum total bonus = %" PRId32 "\n", T.back()) < 0 ||
      std::fflush(file) != 0) {
    return abandon(file);
  }
  return std::fclose(file) == 0;
}

}  // namespace choices
