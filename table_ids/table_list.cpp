/*
 * Works by index alone: writeLines gets a line count and a callback that fills line k from the
 * runs, so no list is built here.
 */
#include "table_ids/table_list.h"

#include <cstddef>
#include <string>
#include <vector>

#include "support/digits.h"
#include "text_file/output_file.h"

namespace table_ids {

text_file::WriteFailure printTableIDs(const Choices& choices, const char* path) {
  const std::vector<Run>& runs = choices.runs();
  const std::size_t before = choices.runsBeforeSummary();
  // Line k is for run before - 1 - k, down to the second run.
  return text_file::writeLines(path, before == 0 ? 0 : before - 1,
                               [&runs, before](std::size_t k, std::string& line) {
                                 line += "Table ";
                                 support::appendDecimal(line, runs[before - 1 - k].value);
                                 line += '\n';
                               });
}

}  // namespace table_ids
