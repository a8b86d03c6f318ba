#include "table_ids/table_list.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "test_support/program_run.h"

namespace {

using Sequence = std::vector<std::int32_t>;

// The runs of a choices file, less its summary line and the token-less lines after it.
TEST(ValuesBeforeSummary, DropsTheSummaryAndTheLinesAfterIt) {
  constexpr std::uint16_t kFull = table_ids::kMaxRunLines;
  struct Case {
    const char* name;
    table_ids::Choices choices;
    Sequence values;
  };
  const Case cases[] = {
      {"no lines", {{}, {}, 0}, {}},
      {"only the summary line", {{55}, {1}, 0}, {}},
      {"only token-less lines", {{0}, {3}, 3}, {}},
      {"the built-in choices file", {{0, 1, 3, 4, 55}, {1, 2, 1, 2, 1}, 0}, {0, 1, 3, 4}},
      {"a summary equal to the table before it", {{0, 1}, {1, 2}, 0}, {0, 1}},
      {"token-less lines after the summary", {{0, 1, 55}, {1, 1, 4}, 3}, {0, 1}},
      {"token-less lines after a summary equal to the table before it",
       {{0, 1}, {1, 5}, 3},
       {0, 1}},
      {"a summary that starts a full run", {{0, 7, 7}, {1, kFull, 2}, std::size_t{kFull} + 1}, {0}},
      {"a summary that ends a full run", {{0, 7, 7}, {1, kFull, 2}, 2}, {0, 7}},
      {"a summary in the run after a full one", {{0, 7, 7}, {1, kFull, 1}, 0}, {0, 7}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    table_ids::Choices choices = c.choices;
    EXPECT_EQ(table_ids::valuesBeforeSummary(std::move(choices)), c.values);
  }
}

TEST(PrintTableIDs, OneLineWhereTheValueChanges) {
  constexpr std::int32_t kMin = std::numeric_limits<std::int32_t>::min();
  struct Case {
    const char* name;
    Sequence values;
    std::string text;
  };
  const Case cases[] = {
      {"empty", {}, ""},
      {"one value", {7}, ""},
      {"the built-in choices and best total",
       {0, 1, 1, 3, 4, 4, 55},
       "Table 55\nTable 4\nTable 3\nTable 1\n"},
      {"the built-in choices alone", {0, 1, 1, 3, 4, 4}, "Table 4\nTable 3\nTable 1\n"},
      {"equal neighbours", {0, 1, 1}, "Table 1\n"},
      {"all equal", {2, 2, 2}, ""},
      {"zero", {5, 0}, "Table 0\n"},
      {"negative values", {0, -4, kMin}, "Table -2147483648\nTable -4\n"},
      {"a value that returns", {1, 2, 1}, "Table 1\nTable 2\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const test_support::ScratchDirectory scratch;
    const std::filesystem::path path = scratch.work() / "list.txt";
    test_support::writeFile(path, "an earlier list that is longer than any of these\n");
    ASSERT_FALSE(table_ids::printTableIDs(c.values, path.string()));
    EXPECT_EQ(test_support::readFile(path), c.text);
  }
}

TEST(PrintTableIDs, FailsOnAFileItCannotWrite) {
  for (const test_support::WriteFault& fault : test_support::writeFaults()) {
    SCOPED_TRACE(fault.name);
    const test_support::ScratchDirectory scratch;
    const std::filesystem::path path = scratch.work() / "list.txt";
    fault.prepare(path);
    EXPECT_EQ(table_ids::printTableIDs({0, 1, 2}, path.string()).message(), fault.reason);
  }
}

}  // namespace
