#include "totals/totals_file.h"

#include <cstddef>
#include <string>

#include "suite_files/suite_files.h"
#include "text_file/output_file.h"

namespace totals {

text_file::WriteFailure writeTotals(const char* path, const std::vector<std::int32_t>& T) {
  // Checked in every build: the summary line reads the last entry.
  if (T.empty()) {
    return std::make_error_code(std::errc::invalid_argument);
  }
  return text_file::writeLines(path, T.size() + 1, [&T](std::size_t i, std::string& line) {
    suite_files::appendTotalsLine(line, T, i);
    line += '\n';
  });
}

}  // namespace totals
