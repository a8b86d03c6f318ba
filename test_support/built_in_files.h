// The files the programs write for the built-in instance, byte for byte: what their tests expect
// and what the README and the manual pages show.
#ifndef TEST_SUPPORT_BUILT_IN_FILES_H
#define TEST_SUPPORT_BUILT_IN_FILES_H

#include <algorithm>
#include <cstddef>
#include <string_view>

namespace test_support {

inline constexpr const char* kBuiltInChoicesFile =
    "T[0] = 0, R[0] = 0\n"
    "T[1] = 15, R[1] = 1\n"
    "T[2] = 15, R[2] = 1\n"
    "T[3] = 40, R[3] = 3\n"
    "T[4] = 55, R[4] = 4\n"
    "T[5] = 55, R[5] = 4\n"
    "Maximum total bonus = 55\n";

inline constexpr const char* kBuiltInTableList =
    "Table 4\n"
    "Table 3\n"
    "Table 1\n";

// The line the summary of the built-in choices file would add to the list, were it taken for a
// table: its best total.
inline constexpr const char* kBuiltInSummaryAsTable = "Table 55\n";

inline constexpr const char* kBuiltInTotalsFile =
    "T[0] = 0\n"
    "T[1] = 15\n"
    "T[2] = 15\n"
    "T[3] = 40\n"
    "T[4] = 55\n"
    "T[5] = 55\n"
    "Maximum total bonus = 55\n";

// How many lines `text` holds, each ending with a line feed.
inline std::size_t linesIn(std::string_view text) {
  return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

}  // namespace test_support

#endif  // TEST_SUPPORT_BUILT_IN_FILES_H
