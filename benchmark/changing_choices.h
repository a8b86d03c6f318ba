// The choices file that both the reader's benchmark and lestrin's memory measurement read: one
// whose value changes on every line, the most a list can take from a file of its length.
#ifndef BENCHMARK_CHANGING_CHOICES_H
#define BENCHMARK_CHANGING_CHOICES_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <system_error>
#include <vector>

#include "choices/choices_file.h"

namespace benchmark_files {

// Writes to `path` n table lines with T[i] = 10 i and R[i] = i, then the summary line, as the
// choices program would write them. Returns the writer's failure.
[[nodiscard]] inline std::error_code writeChangingChoices(const std::string& path, std::size_t n) {
  std::vector<std::int32_t> T(n);
  std::vector<std::int32_t> R(n);
  for (std::size_t i = 0; i < n; ++i) {
    T[i] = static_cast<std::int32_t>(10 * i);
    R[i] = static_cast<std::int32_t>(i);
  }
  return choices::writeChoices(path.c_str(), T, R).error;
}

}  // namespace benchmark_files

#endif  // BENCHMARK_CHANGING_CHOICES_H
