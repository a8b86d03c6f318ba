// corvane run as a user would run it, each time in an empty folder of its own.
#include <gtest/gtest.h>

#include "test_support/io_faults.h"
#include "test_support/program_checks.h"

namespace {

TEST(Corvane, WritesTheChoicesFileSilently) {
  test_support::expectWritesFile(CORVANE_PATH, "corvane_out.txt",
                                 "T[0] = 0, R[0] = 0\n"
                                 "T[1] = 15, R[1] = 1\n"
                                 "T[2] = 15, R[2] = 1\n"
                                 "T[3] = 40, R[3] = 3\n"
                                 "T[4] = 55, R[4] = 4\n"
                                 "T[5] = 55, R[5] = 4\n"
                                 "Maximum total bonus = 55\n");
}

TEST(Corvane, ReportsAFileItCannotWrite) {
  test_support::expectReportsWriteFaults(CORVANE_PATH, "corvane_out.txt");
}

TEST(Corvane, LeavesNothingHalfWrittenWhenAnyCallFails) {
  test_support::expectFailsCleanlyOnEveryIoFault(CORVANE_PATH, {{"corvane_out.txt", true}});
}

}  // namespace
