// corvane run as a user would run it, each time in an empty folder of its own.
#include <gtest/gtest.h>

#include "test_support/built_in_files.h"
#include "test_support/io_faults.h"
#include "test_support/program_checks.h"

namespace {

TEST(Corvane, WritesTheChoicesFileSilently) {
  test_support::expectWritesFile(CORVANE_PATH, "corvane_out.txt",
                                 test_support::kBuiltInChoicesFile);
}

TEST(Corvane, ReportsAFileItCannotWrite) {
  test_support::expectReportsWriteFaults(CORVANE_PATH, "corvane_out.txt");
}

TEST(Corvane, LeavesNothingHalfWrittenWhenAnyCallFails) {
  test_support::expectFailsCleanlyOnEveryIoFault(CORVANE_PATH, {{"corvane_out.txt", true}});
}

TEST(Corvane, PageAndReadmeShowWhatItWrites) {
  test_support::expectDocumented(CORVANE_PAGE, test_support::kBuiltInChoicesFile,
                                 {"corvane: cannot write corvane_out.txt: "});
}

}  // namespace
