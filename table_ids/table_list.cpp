#include "table_ids/table_list.h"

#include <cerrno>
#include <cinttypes>
#include <cstddef>
#include <cstdio>

#include "text_file/line_output.h"

namespace table_ids {

// The path is taken by value as the declared interface says; only its characters are used.
// NOLINTNEXTLINE(performance-unnecessary-value-param)
bool printTableIDs(const std::vector<std::int32_t>& values, std::string path) {
  std::FILE* file = std::fopen(path.c_str(), "w");
  if (file == nullptr) {
    return false;
  }
  bool written = true;
  for (std::size_t k = values.size(); k-- > 1 && written;) {
    if (values[k] != values[k - 1]) {
      written = text_file::flushLine(file, std::fprintf(file, "Table %" PRId32 "\n", values[k]));
    }
  }
  return text_file::closeWritten(file, written);
}

}  // namespace table_ids
