// The files the programs write for the built-in instance, byte for byte: what their tests expect
// and what the README and the manual pages show. They are derived from the instance through the
// exhaustive search, so a change of the instance changes them too.
#ifndef TEST_SUPPORT_BUILT_IN_FILES_H
#define TEST_SUPPORT_BUILT_IN_FILES_H

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace test_support {

// corvane's choices file: T and R, then the summary line.
const std::string& builtInChoicesFile();

// lestrin's list of the tables whose step raised the best total, highest first.
const std::string& builtInTableList();

// The tables of that list, highest first.
const std::vector<std::int32_t>& builtInListedTables();

// The best total of the instance.
std::int32_t builtInBestTotal();

// The line the summary of the choices file would add to the list, were it taken for a table:
// "Table <best total>".
const std::string& builtInSummaryAsTable();

// mirrat's totals file: T, then the summary line.
const std::string& builtInTotalsFile();

// How many lines `text` holds, each ending with a line feed.
inline std::size_t linesIn(std::string_view text) {
  return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

}  // namespace test_support

#endif  // TEST_SUPPORT_BUILT_IN_FILES_H
