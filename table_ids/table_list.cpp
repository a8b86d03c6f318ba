/*
 * Turns the runs of a choices file into the table list by giving text_file::writeLines a line
 * count and a callback that formats line k.
 */
#include "table_ids/table_list.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "support/digits.h"
#include "text_file/output_file.h"

namespace table_ids {

std::error_code printTableIDs(const Choices& choices, const char* path) {
  const std::vector<std::int32_t>& values = choices.values();
  // May be 0, where runs - 1 would wrap around. Values 0, 1, 3, 4, 55 give 4, so lines for 4, 3
  // and 1.
  const std::size_t runs = choices.runsBeforeSummary();
  // Line k is for run runs - 1 - k, down to the second run.
  return text_file::writeLines(path, runs == 0 ? 0 : runs - 1,
                               [&values, runs](std::size_t k, std::string& line) {
                                 line += "Table ";
                                 support::appendDecimal(line, values[runs - 1 - k]);
                                 line += '\n';
                               });
}

}  // namespace table_ids
