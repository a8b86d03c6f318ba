#include "choices/choices_file.h"

#include <cstddef>
#include <string>

#include "suite_files/suite_files.h"
#include "support/digits.h"
#include "text_file/output_file.h"

namespace choices {

text_file::WriteFailure writeChoices(const char* path, const std::vector<std::int32_t>& T,
                                     const std::vector<std::int32_t>& R) {
  // Checked in every build: tables of another shape would be read out of bounds.
  if (T.empty() || T.size() != R.size()) {
    return std::make_error_code(std::errc::invalid_argument);
  }
  return text_file::writeLines(path, T.size() + 1, [&T, &R](std::size_t i, std::string& line) {
    suite_files::appendTotalsLine(line, T, i);
    if (i < R.size()) {
      line += ", R[";
      support::appendDecimal(line, i);
      line += "] = ";
      support::appendDecimal(line, R[i]);
    }
    line += '\n';
  });
}

}  // namespace choices
