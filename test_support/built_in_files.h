// The files the programs write for the built-in instance, byte for byte: what their tests expect,
// as literal text, exactly as README and the manual pages show them. The same files can be
// derived for any instance through the exhaustive search; built_in_files_test.cpp holds the
// literal ones to that derivation, so a change of the instance shows there first.
#ifndef TEST_SUPPORT_BUILT_IN_FILES_H
#define TEST_SUPPORT_BUILT_IN_FILES_H

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace test_support {

// The files of the suite for one instance, and what the tests read off them.
struct SuiteFiles {
  std::string choices;    // corvane's choices file: T and R, then the summary line
  std::string tableList;  // lestrin's list of the tables whose step raised the best total
  std::string totals;     // mirrat's totals file: T, then the summary line
  std::vector<std::int32_t> listed;  // the tables of that list, highest first
  std::int32_t bestTotal = 0;
  // The line the summary of the choices file would add to the list, were it taken for a table:
  // "Table <best total>".
  std::string summaryAsTable;
};

// The built-in instance's files, as README and the pages show them.
const SuiteFiles& builtInFiles();

// The files for the instance of `positions` and `bonuses`, derived through the exhaustive search
// (so only for a few items): T[i] is the best total among the first i items, R[i] the latest step
// up to i that raised it, spelt as the programs' pages describe the files.
SuiteFiles deriveFiles(const std::vector<std::int32_t>& positions,
                       const std::vector<std::int32_t>& bonuses);

// The fields of builtInFiles(), one at a time.
inline const std::string& builtInChoicesFile() { return builtInFiles().choices; }
inline const std::string& builtInTableList() { return builtInFiles().tableList; }
inline const std::vector<std::int32_t>& builtInListedTables() { return builtInFiles().listed; }
inline std::int32_t builtInBestTotal() { return builtInFiles().bestTotal; }
inline const std::string& builtInSummaryAsTable() { return builtInFiles().summaryAsTable; }
inline const std::string& builtInTotalsFile() { return builtInFiles().totals; }

// How many lines `text` holds, each ending with a line feed.
inline std::size_t linesIn(std::string_view text) {
  return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

}  // namespace test_support

#endif  // TEST_SUPPORT_BUILT_IN_FILES_H
