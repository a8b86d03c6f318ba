/*
 * Runs writeTotals on real files in scratch directories, comparing the full text written for valid
 * tables and checking that an empty one is refused with the directory left untouched.
 */
#include "totals/totals_file.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include "test_support/program_run.h"

namespace {

using Sequence = std::vector<std::int32_t>;

TEST(WriteTotals, OneLinePerEntryAndTheSummary) {
  constexpr std::int32_t kMin = std::numeric_limits<std::int32_t>::min();
  struct Case {
    const char* name;
    Sequence T;
    const char* text;
  };
  // The summary repeats the last entry, not the largest: {0, 2147483647, kMin} ends with
  // -2147483648. A table of {0} is the shortest accepted and gives two lines.
  const Case cases[] = {
      {"no items", {0}, "T[0] = 0\nMaximum total bonus = 0\n"},
      {"negative and extreme values",
       {0, 2147483647, kMin},
       "T[0] = 0\nT[1] = 2147483647\nT[2] = -2147483648\nMaximum total bonus = -2147483648\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const test_support::ScratchDirectory scratch;
    const std::string path = (scratch.work() / "totals.txt").string();
    ASSERT_FALSE(totals::writeTotals(path.c_str(), c.T));
    EXPECT_EQ(test_support::readFile(path), c.text);
  }
}

// Only a caller's mistake can give an empty table. The check holds in every build, and comes
// before any file is opened.
TEST(WriteTotals, RefusesAnEmptyTable) {
  const test_support::ScratchDirectory scratch;
  const std::filesystem::path path = scratch.work() / "totals.txt";
  EXPECT_EQ(totals::writeTotals(path.string().c_str(), {}).error,
            std::make_error_code(std::errc::invalid_argument));
  // Counting every entry, not just looking for totals.txt, also catches a file left under another
  // name.
  EXPECT_EQ(test_support::entriesIn(scratch.work()), 0u);
}

}  // namespace
