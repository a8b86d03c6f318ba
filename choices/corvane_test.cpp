// corvane run as a user would run it, each time in an empty directory of its own. The output code
// is the same for every program, so the cases that only the file's path or the system calls
// tell apart are tried here once.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "test_support/built_in_files.h"
#include "test_support/io_faults.h"
#include "test_support/probes.h"
#include "test_support/program_checks.h"
#include "test_support/program_run.h"
#include "test_support/traced_rerun.h"

namespace {

namespace fs = std::filesystem;

const std::vector<test_support::SuiteFile> kFiles = {
    {"corvane_out.txt", test_support::FileRole::kOutput}};

const auto kLinkElsewhere = [](const test_support::ScratchDirectory& scratch) {
  test_support::linkToAFileElsewhere(scratch, "corvane_out.txt");
};

// The calls of one name on the choices file or its hidden stand-in, in a clean run over an
// earlier file.
std::vector<test_support::TracedCall> callsNamed(const std::string& name) {
  return test_support::callsOfACleanRun(CORVANE_PATH, kFiles, name);
}

TEST(Corvane, WritesTheChoicesFileSilently) {
  ASSERT_NO_FATAL_FAILURE(test_support::expectWritesFile(CORVANE_PATH, "corvane_out.txt",
                                                         test_support::builtInChoicesFile()));
}

TEST(Corvane, ReportsAFileItCannotWrite) {
  ASSERT_NO_FATAL_FAILURE(test_support::expectReportsWriteFaults(CORVANE_PATH, "corvane_out.txt"));
}

TEST(Corvane, SaysWhenTheCurrentFolderWasRemoved) {
  ASSERT_NO_FATAL_FAILURE(test_support::expectReportsRemovedFolder(
      CORVANE_PATH,
      "corvane: cannot write corvane_out.txt: No such file or directory; the current folder was "
      "removed\n"));
}

TEST(Corvane, LeavesNothingHalfWrittenWhenAnyCallFails) {
  ASSERT_NO_FATAL_FAILURE(test_support::expectFailsCleanlyOnEveryIoFault(CORVANE_PATH, kFiles));
}

TEST(Corvane, LeavesAWholeFileWhenKilledAtAnyCall) {
  ASSERT_NO_FATAL_FAILURE(
      test_support::expectWholeOrEarlierFileWhenKilledAtAnyCall(CORVANE_PATH, kFiles));
}

// On every file system the tests mount besides the scratch folders' own: on tmpfs, which makes
// files of no name, a kill leaves a hidden file only between its link and the rename that takes
// the name; on bindfs, a FUSE file system that makes none, anywhere from the file's making on.
TEST(Corvane, LeavesAWholeFileWhenKilledAtAnyCallOnEveryFileSystem) {
  if (test_support::mountedScratch() != nullptr) {
    ASSERT_NO_FATAL_FAILURE(
        test_support::expectWholeOrEarlierFileWhenKilledAtAnyCall(CORVANE_PATH, kFiles));
    return;
  }
  if (const std::string& why = test_support::whyNoMountNamespace(); !why.empty()) {
    GTEST_SKIP() << why;
  }
  struct Case {
    const char* name;
    const char* mount;  // over "$1", showing "$2"
  };
  const Case cases[] = {
      {"tmpfs", test_support::kTmpfsMount},
      {"bindfs", test_support::kBindfsMount},
  };
  std::vector<std::string> skipped;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const test_support::RunResult run = test_support::runOnMountedScratch(c.name, c.mount);
    if (run.status == 77) {
      skipped.emplace_back(c.name);
      continue;
    }
    EXPECT_TRUE(test_support::passedAgain(run));
  }
  if (!skipped.empty()) {
    GTEST_SKIP() << "cannot mount here: " << skipped.front()
                 << (skipped.size() > 1 ? " and more" : "");
  }
}

// In a folder that others may write, as /tmp is, the name is taken by an exchange under the lock
// of runs at once, whose every call may fail or be the last the program makes as well.
TEST(Corvane, LeavesNothingHalfWrittenInASharedFolderWhenAnyCallFailsOrIsItsLast) {
  const auto shared = [](const test_support::ScratchDirectory& scratch) {
    fs::permissions(scratch.work(), fs::perms(01777));
  };
  ASSERT_NO_FATAL_FAILURE(
      test_support::expectFailsCleanlyOnEveryIoFault(CORVANE_PATH, kFiles, shared));
  ASSERT_NO_FATAL_FAILURE(
      test_support::expectWholeOrEarlierFileWhenKilledAtAnyCall(CORVANE_PATH, kFiles, shared));
}

TEST(Corvane, ReplacesTheFileThatALinkNamesAndKeepsTheLink) {
  const test_support::ScratchDirectory scratch;
  kLinkElsewhere(scratch);
  test_support::writeFile(scratch.outside("elsewhere") / "corvane_out.txt",
                          test_support::kEarlierResult);
  const test_support::RunResult run = test_support::runProgram(CORVANE_PATH, scratch);
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(fs::read_symlink(scratch.work() / "corvane_out.txt"), "../elsewhere/corvane_out.txt");
  EXPECT_EQ(test_support::readFile(scratch.outside("elsewhere") / "corvane_out.txt"),
            test_support::builtInChoicesFile());
  EXPECT_EQ(test_support::entriesIn(scratch.outside("elsewhere")), 1u);
}

TEST(Corvane, KeepsTheFileThatALinkNamesWhenAnyCallFails) {
  ASSERT_NO_FATAL_FAILURE(
      test_support::expectFailsCleanlyOnEveryIoFault(CORVANE_PATH, kFiles, kLinkElsewhere));
}

TEST(Corvane, KeepsTheFileThatALinkNamesWhenKilledAtAnyCall) {
  ASSERT_NO_FATAL_FAILURE(test_support::expectWholeOrEarlierFileWhenKilledAtAnyCall(
      CORVANE_PATH, kFiles, kLinkElsewhere));
}

// A failed write is followed by a close that fails too: the message gives the write's reason.
TEST(Corvane, ReportsTheFirstOfTwoFailures) {
  const std::vector<test_support::TracedCall> writes = callsNamed("write");
  const std::vector<test_support::TracedCall> closes = callsNamed("close");
  ASSERT_EQ(writes.size(), test_support::linesIn(test_support::builtInChoicesFile()));
  // The hidden file's close, which a failed write is followed by too.
  const auto close = std::find_if(closes.begin(), closes.end(),
                                  [](const test_support::TracedCall& call) { return call.hidden; });
  ASSERT_NE(close, closes.end());
  const test_support::ScratchDirectory scratch;
  test_support::writeFile(scratch.work() / "corvane_out.txt", test_support::kEarlierResult);
  const std::string trace = scratch.outside("trace").string();
  const test_support::RunResult run = test_support::runTraced(
      CORVANE_PATH, scratch, trace,
      {"inject=write:error=EIO:when=" + std::to_string(writes[2].occurrence),
       "inject=close:error=ENOSPC:when=" + std::to_string(close->occurrence)});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "corvane: cannot write corvane_out.txt: Input/output error\n");
  EXPECT_EQ(test_support::readFile(scratch.work() / "corvane_out.txt"),
            test_support::kEarlierResult);
  EXPECT_EQ(test_support::entriesIn(scratch.work()), 1u);
}

// Every line's first write is interrupted, as by a signal, and is simply made again.
TEST(Corvane, WritesTheWholeFileThroughInterruptedWrites) {
  const std::vector<test_support::TracedCall> writes = callsNamed("write");
  ASSERT_FALSE(writes.empty());
  const test_support::ScratchDirectory scratch;
  test_support::writeFile(scratch.work() / "corvane_out.txt", test_support::kEarlierResult);
  const std::string trace = scratch.outside("trace").string();
  const test_support::RunResult run = test_support::runTraced(
      CORVANE_PATH, scratch, trace,
      {"inject=write:error=EINTR:when=" + std::to_string(writes[0].occurrence) + "+2"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(test_support::readFile(scratch.work() / "corvane_out.txt"),
            test_support::builtInChoicesFile());
  const std::vector<test_support::TracedCall> traced =
      test_support::callsOnFiles(test_support::readFile(trace), kFiles);
  const auto interrupted =
      std::count_if(traced.begin(), traced.end(), [](const test_support::TracedCall& call) {
        return call.line.find("EINTR") != std::string::npos;
      });
  EXPECT_EQ(static_cast<std::size_t>(interrupted),
            test_support::linesIn(test_support::builtInChoicesFile()));
}

// A file-size limit of 60 bytes cuts the write of the fourth line short after one byte. The rest
// of the line must be written next, not skipped; the limit then fails that write, and the
// earlier file stays.
TEST(Corvane, GoesOnWithTheRestOfALineAfterAShortWrite) {
  const test_support::ScratchDirectory scratch;
  test_support::writeFile(scratch.work() / "corvane_out.txt", test_support::kEarlierResult);
  const std::string trace = scratch.outside("trace").string();
  const test_support::RunResult run = test_support::runTraced(
      CORVANE_PATH, scratch, trace, {},
      {SUITE_ENV, "--ignore-signal=XFSZ", SUITE_PRLIMIT, "--fsize=60", "--"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "corvane: cannot write corvane_out.txt: File too large\n");
  std::vector<std::string> writes;
  for (const test_support::TracedCall& call :
       test_support::callsOnFiles(test_support::readFile(trace), kFiles)) {
    if (call.name == "write") {
      writes.push_back(call.line.substr(call.line.find(", \"")));
    }
  }
  EXPECT_EQ(writes, (std::vector<std::string>{
                        R"(, "T[0] = 0, R[0] = 0\n", 19) = 19)",
                        R"(, "T[1] = 15, R[1] = 1\n", 20) = 20)",
                        R"(, "T[2] = 15, R[2] = 1\n", 20) = 20)",
                        R"(, "T[3] = 40, R[3] = 3\n", 20) = 1)",
                        R"(, "[3] = 40, R[3] = 3\n", 19) = -1 EFBIG (File too large))",
                    }));
  EXPECT_EQ(test_support::readFile(scratch.work() / "corvane_out.txt"),
            test_support::kEarlierResult);
  EXPECT_EQ(test_support::entriesIn(scratch.work()), 1u);
}

TEST(Corvane, TakesNoArgumentButHelpAndVersion) {
  ASSERT_NO_FATAL_FAILURE(test_support::expectArguments(CORVANE_PATH, "corvane_out.txt"));
}

TEST(Corvane, PageAndReadmeShowWhatItWrites) {
  ASSERT_NO_FATAL_FAILURE(test_support::expectDocumented(
      CORVANE_PAGE, "corvane_out.txt", test_support::builtInChoicesFile(),
      {"corvane: cannot write corvane_out.txt: "}));
  ASSERT_NO_FATAL_FAILURE(test_support::expectDescribesInstance(CORVANE_PAGE));
}

}  // namespace
