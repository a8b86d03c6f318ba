#include "table_ids/table_list.h"

#include <cstddef>
#include <utility>

#include "support/digits.h"
#include "text_file/output_file.h"

namespace table_ids {

std::vector<std::int32_t> valuesBeforeSummary(Choices&& choices) {
  std::vector<std::int32_t>& values = choices.runValues;
  std::vector<std::uint16_t>& lines = choices.runLines;
  lines.resize(values.size(), 1);  // a run without a count, in a Choices made by hand, has one line
  // Runs made only of token-less lines at the end go whole; the run that holds the summary line
  // stays if lines come before the summary in it.
  for (std::size_t tail = choices.tokenlessTail; !values.empty();) {
    const std::size_t inRun = lines.back();
    if (inRun > tail) {
      if (inRun - tail == 1) {
        values.pop_back();
      }
      break;
    }
    tail -= inRun;
    values.pop_back();
    lines.pop_back();
  }
  return std::move(values);
}

// The path is taken by value as the declared interface says; only its characters are used.
// NOLINTNEXTLINE(performance-unnecessary-value-param)
std::error_code printTableIDs(const std::vector<std::int32_t>& values, std::string path) {
  // The walk runs from the last value down to the second: line k is for values[last - k].
  const std::size_t last = values.empty() ? 0 : values.size() - 1;
  const auto lineFor = [&values, last](std::size_t k, std::string& line) {
    const std::size_t at = last - k;
    if (values[at] != values[at - 1]) {
      line += "Table ";
      support::appendDecimal(line, values[at]);
      line += '\n';
    }
  };
  return text_file::writeLines(path.c_str(), last, lineFor);
}

}  // namespace table_ids
