#include "table_ids/table_list.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include "test_support/program_run.h"

namespace {

using Sequence = std::vector<std::int32_t>;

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
    const test_support::ScratchFolder folder;
    const std::filesystem::path path = folder.work() / "list.txt";
    test_support::writeFile(path, "an earlier list that is longer than any of these\n");
    ASSERT_FALSE(table_ids::printTableIDs(c.values, path.string()));
    EXPECT_EQ(test_support::readFile(path), c.text);
  }
}

TEST(PrintTableIDs, FailsOnAFileItCannotWrite) {
  for (const test_support::WriteFault& fault : test_support::writeFaults()) {
    SCOPED_TRACE(fault.name);
    const test_support::ScratchFolder folder;
    const std::filesystem::path path = folder.work() / "list.txt";
    fault.prepare(path);
    EXPECT_EQ(table_ids::printTableIDs({0, 1, 2}, path.string()).message(), fault.reason);
  }
}

}  // namespace
