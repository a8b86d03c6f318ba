/*
 * Runs writeChoices on real files, each case in a scratch directory of its own. Tables of a valid
 * shape must give exactly the expected text, and tables of a wrong shape must give an error and
 * leave the directory empty.
 */
#include "choices/choices_file.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <limits>
#include <system_error>
#include <vector>

#include "test_support/program_run.h"

namespace {

using Sequence = std::vector<std::int32_t>;

TEST(WriteChoices, OneLinePerEntryAndTheSummary) {
  constexpr std::int32_t kMin = std::numeric_limits<std::int32_t>::min();
  struct Case {
    const char* name;
    Sequence T;
    Sequence R;
    const char* text;
  };
  // The summary repeats the last T, not the largest: the second case ends in kMin, so its total is
  // -2147483648 although T[1] is 2147483647.
  const Case cases[] = {
      {"no items", {0}, {0}, "T[0] = 0, R[0] = 0\nMaximum total bonus = 0\n"},
      {"negative and extreme values",
       {0, 2147483647, kMin},
       {0, -1, 12},
       "T[0] = 0, R[0] = 0\nT[1] = 2147483647, R[1] = -1\nT[2] = -2147483648, R[2] = 12\n"
       "Maximum total bonus = -2147483648\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const test_support::ScratchDirectory scratch;
    const std::string path = (scratch.work() / "choices.txt").string();
    // A WriteFailure tests true on failure, so this stops the test before it reads a file that was
    // not written.
    ASSERT_FALSE(choices::writeChoices(path.c_str(), c.T, c.R));
    EXPECT_EQ(test_support::readFile(path), c.text);
  }
}

// Only a caller's mistake can give such tables. The check holds in every build, and comes
// before any file is opened.
TEST(WriteChoices, RefusesTablesItCannotWrite) {
  struct Case {
    const char* name;
    Sequence T;
    Sequence R;
  };
  // With R longer, the summary line's index 1 would still be below R.size() and gain an R value.
  const Case cases[] = {
      {"empty tables", {}, {}},
      {"R shorter than T", {0, 5}, {0}},
      {"R longer than T", {0}, {0, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const test_support::ScratchDirectory scratch;
    const std::filesystem::path path = scratch.work() / "choices.txt";
    EXPECT_EQ(choices::writeChoices(path.string().c_str(), c.T, c.R).error,
              std::make_error_code(std::errc::invalid_argument));
    EXPECT_EQ(test_support::entriesIn(scratch.work()), 0u);
  }
}

}  // namespace
