#include "table_ids/table_list.h"

#include <cerrno>
#include <cinttypes>
#include <cstddef>
#include <cstdio>

namespace table_ids {

bool printTableIDs(const std::vector<std::int32_t>& values, std::string path) {
  std::FILE* file = std::fopen(path.c_str(), "w");
  if (file == nullptr) {
    return false;
  }
  for (std::size_t k = values.size(); k-- > 1;) {
    if (values[k] != values[k - 1] &&
        (std::fprintf(file, "Table %" PRId32 "\n", values[k]) < 0 || std::fflush(file) != 0)) {
      const int error = errno;
      std::fclose(file);
      errno = error;
      return false;
    }
  }
  return std::fclose(file) == 0;
}

}  // namespace table_ids
