// mirrat run as a user would run it, each time in an empty directory of its own.
#include <gtest/gtest.h>

#include "test_support/built_in_files.h"
#include "test_support/io_faults.h"
#include "test_support/program_checks.h"

namespace {

TEST(Mirrat, WritesTheTotalsFileSilently) {
  // A fatal assertion inside a helper returns only from that helper; ASSERT_NO_FATAL_FAILURE makes
  // it end the calling test too.
  ASSERT_NO_FATAL_FAILURE(
      test_support::expectWritesFile(MIRRAT_PATH, "output.txt", test_support::builtInTotalsFile()));
}

TEST(Mirrat, ReportsAFileItCannotWrite) {
  ASSERT_NO_FATAL_FAILURE(test_support::expectReportsWriteFaults(MIRRAT_PATH, "output.txt"));
}

TEST(Mirrat, SaysWhenTheCurrentFolderWasRemoved) {
  // The adjacent literals join into one message, so the space after "was" must stay.
  ASSERT_NO_FATAL_FAILURE(test_support::expectReportsRemovedFolder(
      MIRRAT_PATH,
      "mirrat: cannot write output.txt: No such file or directory; the current folder was "
      "removed\n"));
}

TEST(Mirrat, LeavesNothingHalfWrittenWhenAnyCallFails) {
  ASSERT_NO_FATAL_FAILURE(test_support::expectFailsCleanlyOnEveryIoFault(
      MIRRAT_PATH, {{"output.txt", test_support::FileRole::kOutput}}));
}

TEST(Mirrat, LeavesAWholeFileWhenKilledAtAnyCall) {
  ASSERT_NO_FATAL_FAILURE(test_support::expectWholeOrEarlierFileWhenKilledAtAnyCall(
      MIRRAT_PATH, {{"output.txt", test_support::FileRole::kOutput}}));
}

TEST(Mirrat, TakesNoArgumentButHelpAndVersion) {
  ASSERT_NO_FATAL_FAILURE(test_support::expectArguments(MIRRAT_PATH, "output.txt"));
}

TEST(Mirrat, PageAndReadmeShowWhatItWrites) {
  // The expected text comes from the same builtInTotalsFile() that the program's output is checked
  // against, so page and program are held to one content. The message stops after its colon
  // because the rest depends on the error, such as "No such file or directory" for a removed
  // folder.
  ASSERT_NO_FATAL_FAILURE(test_support::expectDocumented(MIRRAT_PAGE, "output.txt",
                                                         test_support::builtInTotalsFile(),
                                                         {"mirrat: cannot write output.txt: "}));
  ASSERT_NO_FATAL_FAILURE(test_support::expectDescribesInstance(MIRRAT_PAGE));
}

}  // namespace
