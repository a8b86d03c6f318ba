/*
 * Checks printTableIDs on real files, each in its own scratch directory: first the exact text for
 * various runs, then the error message for each fault that writeFaults prepares at the path.
 * choicesOf builds the input, and its last line with a token serves as the summary.
 */
#include "table_ids/table_list.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <limits>
#include <string>

#include "table_ids/choices_testing.h"
#include "test_support/program_run.h"

namespace {

using choices_testing::choicesOf;

// Every run before the summary line but the first names a table, from the last to the second.
TEST(PrintTableIDs, OneLineWhereTheValueChanges) {
  // The lowest value has no positive counterpart in 32 bits, so plain negation before taking its
  // digits would overflow.
  constexpr std::int32_t kMin = std::numeric_limits<std::int32_t>::min();
  struct Case {
    const char* name;
    table_ids::Choices choices;
    std::string text;
  };
  // The summary takes one line, not its whole run: {1, 3} still has two lines before it and is
  // listed, while {55, 1} has none.
  const Case cases[] = {
      {"no lines", {}, ""},
      {"only the summary line", choicesOf({{7, 1}}), ""},
      {"the built-in choices file", choicesOf({{0, 1}, {1, 2}, {3, 1}, {4, 2}, {55, 1}}),
       "Table 4\nTable 3\nTable 1\n"},
      {"a summary equal to the table before it", choicesOf({{0, 1}, {1, 3}}), "Table 1\n"},
      {"token-less lines after the summary", choicesOf({{0, 1}, {1, 1}, {55, 1}}, 3), "Table 1\n"},
      {"all equal", choicesOf({{2, 3}}), ""},
      {"zero", choicesOf({{5, 1}, {0, 1}, {9, 1}}), "Table 0\n"},
      {"negative values", choicesOf({{0, 1}, {-4, 1}, {kMin, 1}, {1, 1}}),
       "Table -2147483648\nTable -4\n"},
      {"a value that returns", choicesOf({{1, 1}, {2, 1}, {1, 1}, {0, 1}}), "Table 1\nTable 2\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const test_support::ScratchDirectory scratch;
    const std::filesystem::path path = scratch.work() / "list.txt";
    // Longer than each expected text, so leftover bytes would show if the old file were not fully
    // replaced.
    test_support::writeFile(path, "an earlier list that is longer than any of these\n");
    // A WriteFailure tests true when writing failed, so false here means success.
    ASSERT_FALSE(table_ids::printTableIDs(c.choices, path.c_str()));
    EXPECT_EQ(test_support::readFile(path), c.text);
  }
}

TEST(PrintTableIDs, FailsOnAFileItCannotWrite) {
  for (const test_support::WriteFault& fault : test_support::writeFaults()) {
    SCOPED_TRACE(fault.name);
    const test_support::ScratchDirectory scratch;
    const std::filesystem::path path = scratch.work() / "list.txt";
    fault.prepare(path);
    EXPECT_EQ(
        table_ids::printTableIDs(choicesOf({{0, 1}, {1, 1}, {2, 1}}), path.c_str()).error.message(),
        fault.reason);
  }
}

}  // namespace
