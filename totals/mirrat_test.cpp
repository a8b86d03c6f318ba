// mirrat run as a user would run it, each time in an empty folder of its own.
#include <gtest/gtest.h>

#include "test_support/io_faults.h"
#include "test_support/program_checks.h"

namespace {

TEST(Mirrat, WritesTheTotalsFileSilently) {
  test_support::expectWritesFile(MIRRAT_PATH, "output.txt",
                                 "T[0] = 0\n"
                                 "T[1] = 15\n"
                                 "T[2] = 15\n"
                                 "T[3] = 40\n"
                                 "T[4] = 55\n"
                                 "T[5] = 55\n"
                                 "Maximum total bonus = 55\n");
}

TEST(Mirrat, ReportsAFileItCannotWrite) {
  test_support::expectReportsWriteFaults(MIRRAT_PATH, "output.txt");
}

TEST(Mirrat, LeavesNothingHalfWrittenWhenAnyCallFails) {
  test_support::expectFailsCleanlyOnEveryIoFault(MIRRAT_PATH, {{"output.txt", true}});
}

}  // namespace
