#include "totals/totals_file.h"

#include <cstddef>
#include <string>

#include "support/digits.h"
#include "text_file/output_file.h"

namespace totals {

void appendTotalsLine(std::string& line, const std::vector<std::int32_t>& T, std::size_t i) {
  if (i < T.size()) {
    line += "T[";
    support::appendDecimal(line, i);
    line += "] = ";
    support::appendDecimal(line, T[i]);
  } else {
    line += "Maximum total bonus = ";
    support::appendDecimal(line, T.back());
  }
}

std::error_code writeTotals(const char* path, const std::vector<std::int32_t>& T) {
  // Checked in every build: the summary line reads the last entry.
  if (T.empty()) {
    return std::make_error_code(std::errc::invalid_argument);
  }
  return text_file::writeLines(path, T.size() + 1, [&T](std::size_t i, std::string& line) {
    appendTotalsLine(line, T, i);
    line += '\n';
  });
}

}  // namespace totals
