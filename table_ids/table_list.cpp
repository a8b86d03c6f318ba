#include "table_ids/table_list.h"

#include <cstddef>

#include "text_file/output_file.h"

namespace table_ids {

// The path is taken by value as the declared interface says; only its characters are used.
// NOLINTNEXTLINE(performance-unnecessary-value-param)
bool printTableIDs(const std::vector<std::int32_t>& values, std::string path) {
  const int fd = text_file::createOutput(path.c_str());
  if (fd < 0) {
    return false;
  }
  bool written = true;
  std::string line;
  for (std::size_t k = values.size(); k-- > 1 && written;) {
    if (values[k] != values[k - 1]) {
      line = "Table ";
      text_file::appendDecimal(line, values[k]);
      line += '\n';
      written = text_file::writeLine(fd, line);
    }
  }
  return text_file::finishOutput(fd, written, path.c_str());
}

}  // namespace table_ids
