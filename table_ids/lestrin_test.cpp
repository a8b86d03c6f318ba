// lestrin run as a user would run it, after corvane or over a prepared directory.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

#include "test_support/built_in_files.h"
#include "test_support/io_faults.h"
#include "test_support/program_checks.h"
#include "test_support/program_run.h"

namespace {

const char* const kEarlierList = "Table 9\n";

// AddressSanitizer's operator new never throws std::bad_alloc: when memory runs out it reports
// and aborts.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kAddressSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kAddressSanitizer = true;
#else
constexpr bool kAddressSanitizer = false;
#endif
#else
constexpr bool kAddressSanitizer = false;
#endif

// The choices file that corvane writes for the built-in instance.
void writeBuiltInChoices(const test_support::ScratchDirectory& scratch) {
  test_support::writeFile(scratch.work() / "corvane_out.txt", test_support::builtInChoicesFile());
}

TEST(Lestrin, ListsTheTablesOfTheBuiltInChoices) {
  ASSERT_NO_FATAL_FAILURE(test_support::expectWritesFile(
      LESTRIN_PATH, "lestrin_out.txt", test_support::builtInTableList(), writeBuiltInChoices));
}

TEST(Lestrin, ListsTheTablesAfterCorvane) {
  const test_support::ScratchDirectory scratch;
  const test_support::RunResult corvane = test_support::runProgram(CORVANE_PATH, scratch);
  ASSERT_EQ(corvane.status, 0) << corvane.err;
  const test_support::RunResult lestrin = test_support::runProgram(LESTRIN_PATH, scratch);
  EXPECT_EQ(lestrin.status, 0);
  EXPECT_EQ(lestrin.out, "");
  EXPECT_EQ(lestrin.err, "");
  EXPECT_EQ(test_support::readFile(scratch.work() / "lestrin_out.txt"),
            test_support::builtInTableList());
}

TEST(Lestrin, ReplacesAnEarlierList) {
  struct Case {
    const char* name;
    const char* choices;
    const char* list;
  };
  const Case cases[] = {
      {"only a summary line", "Maximum total bonus = 0\n", ""},
      {"one item", "T[0] = 0, R[0] = 0\nT[1] = 1, R[1] = 1\nMaximum total bonus = 1\n",
       "Table 1\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const test_support::ScratchDirectory scratch;
    test_support::writeFile(scratch.work() / "corvane_out.txt", c.choices);
    test_support::writeFile(scratch.work() / "lestrin_out.txt", kEarlierList);
    const test_support::RunResult run = test_support::runProgram(LESTRIN_PATH, scratch);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(test_support::readFile(scratch.work() / "lestrin_out.txt"), c.list);
  }
}

// The largest peak resident size, in KiB, of the children this process has waited for.
long peakKibOfChildren() {
  rusage usage{};
  getrusage(RUSAGE_CHILDREN, &usage);
  return usage.ru_maxrss;
}

// The summary value is that of the last line holding a token; neither that line nor the
// token-less lines after it, which only repeat it, add a line to the list. lestrin keeps the
// places where the value changes, not the lines, so 2^23 line feeds (which a value per line
// would make 32 MiB) leave it well within a generous bound, sanitizers and all.
TEST(Lestrin, KeepsTheSummaryOutOfTheList) {
  constexpr long kPeakKib = 32L * 1024;
  const std::string& choices = test_support::builtInChoicesFile();
  struct Case {
    const char* name;
    std::string choices;
    std::string list;
  };
  const Case cases[] = {
      {"a blank line", choices + "\n", test_support::builtInTableList()},
      {"spaces and tabs", choices + "  \t \n", test_support::builtInTableList()},
      {"a carriage return", choices + "\r\n", test_support::builtInTableList()},
      {"several token-less lines", choices + "\n\v\f\n \r\n\n", test_support::builtInTableList()},
      {"blanks without a final line feed", choices + "\n  ", test_support::builtInTableList()},
      {"no final line feed", choices.substr(0, choices.size() - 1),
       test_support::builtInTableList()},
      {"a line with a token after the summary", choices + "x\n",
       std::string(test_support::builtInSummaryAsTable()) + test_support::builtInTableList()},
      {"2^23 line feeds", choices + std::string(std::size_t{1} << 23, '\n'),
       test_support::builtInTableList()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const test_support::ScratchDirectory scratch;
    test_support::writeFile(scratch.work() / "corvane_out.txt", c.choices);
    const test_support::RunResult run = test_support::runProgram(LESTRIN_PATH, scratch);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(test_support::readFile(scratch.work() / "lestrin_out.txt"), c.list);
    EXPECT_LT(peakKibOfChildren(), kPeakKib);
  }
}

// A choices file in which no line ends with a number is none that corvane wrote. Where there was
// no list, none is made.
TEST(Lestrin, LeavesTheListAloneWhenTheChoicesCannotBeRead) {
  namespace fs = std::filesystem;
  const std::string noNumber = "No line ends with a number; every line corvane writes does";
  const std::string missing = "No such file or directory; corvane writes it";
  struct Case {
    const char* name;
    void (*prepare)(const fs::path& choices);
    std::string reason;
    bool earlierList = true;
  };
  const Case cases[] = {
      {"a missing choices file", [](const fs::path&) {}, missing},
      {"a missing choices file and no list", [](const fs::path&) {}, missing, false},
      // corvane could not write through it either: no hint that it would.
      {"a link into a missing folder in its place",
       [](const fs::path& choices) { fs::create_symlink("missing/corvane_out.txt", choices); },
       "No such file or directory"},
      {"a directory in its place", [](const fs::path& choices) { fs::create_directory(choices); },
       "Is a directory"},
      {"an empty choices file",
       [](const fs::path& choices) { test_support::writeFile(choices, ""); }, noNumber},
      {"a link to /dev/null",
       [](const fs::path& choices) { fs::create_symlink("/dev/null", choices); }, noNumber},
      {"only blank lines",
       [](const fs::path& choices) { test_support::writeFile(choices, "\n \n\r\n"); }, noNumber},
      {"cut off before the first number",
       [](const fs::path& choices) { test_support::writeFile(choices, "T["); }, noNumber},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const test_support::ScratchDirectory scratch;
    c.prepare(scratch.work() / "corvane_out.txt");
    if (c.earlierList) {
      test_support::writeFile(scratch.work() / "lestrin_out.txt", kEarlierList);
    }
    const std::size_t entries = test_support::entriesIn(scratch.work());
    const test_support::RunResult run = test_support::runProgram(LESTRIN_PATH, scratch);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "lestrin: cannot read corvane_out.txt: " + c.reason + "\n");
    if (c.earlierList) {
      EXPECT_EQ(test_support::readFile(scratch.work() / "lestrin_out.txt"), kEarlierList);
    } else {
      EXPECT_FALSE(fs::exists(fs::symlink_status(scratch.work() / "lestrin_out.txt")));
    }
    EXPECT_EQ(test_support::entriesIn(scratch.work()), entries);
  }
}

// Each read of a choices file that takes several read blocks fails in turn, the first, those
// after lines were read, and the one that would find the end: the earlier list stays every time,
// with none of the lines read before the failure in it.
TEST(Lestrin, LeavesTheListAloneWhenAReadFailsPartWay) {
  const std::vector<test_support::SuiteFile> files = {
      {"corvane_out.txt", test_support::FileRole::kInput}};
  const std::string choices =
      test_support::builtInChoicesFile() + std::string(std::size_t{3} << 16, '\n');
  const auto setup = [&choices](const test_support::ScratchDirectory& scratch) {
    test_support::writeFile(scratch.work() / "corvane_out.txt", choices);
    test_support::writeFile(scratch.work() / "lestrin_out.txt", kEarlierList);
  };
  const std::vector<test_support::TracedCall> reads =
      test_support::callsOfACleanRun(LESTRIN_PATH, files, "read", setup);
  ASSERT_GE(reads.size(), 4u) << "the file fits in fewer read blocks";
  for (const test_support::TracedCall& read : reads) {
    const std::string inject = "inject=read:error=EIO:when=" + std::to_string(read.occurrence);
    SCOPED_TRACE(inject);
    const test_support::ScratchDirectory scratch;
    setup(scratch);
    const std::string trace = scratch.outside("trace").string();
    const test_support::RunResult run =
        test_support::runTraced(LESTRIN_PATH, scratch, trace, {inject});
    const std::vector<test_support::TracedCall> traced =
        test_support::callsOnFiles(test_support::readFile(trace), files);
    EXPECT_TRUE(std::any_of(traced.begin(), traced.end(),
                            [&read](const test_support::TracedCall& call) {
                              return call.occurrence == read.occurrence &&
                                     call.line.find("(INJECTED)") != std::string::npos;
                            }))
        << "the injection missed the read";
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "lestrin: cannot read corvane_out.txt: Input/output error\n");
    EXPECT_EQ(test_support::readFile(scratch.work() / "lestrin_out.txt"), kEarlierList);
    EXPECT_EQ(test_support::entriesIn(scratch.work()), 2u);
  }
}

// The choices file is opened for reading only and close-on-exec, as every descriptor of the
// suite is, so that nothing the run may start inherits it.
TEST(Lestrin, OpensTheChoicesFileReadOnlyAndCloseOnExec) {
  const std::vector<test_support::TracedCall> opens = test_support::callsOfACleanRun(
      LESTRIN_PATH, {{"corvane_out.txt", test_support::FileRole::kInput}}, "openat",
      writeBuiltInChoices);
  ASSERT_EQ(opens.size(), 1u);
  EXPECT_NE(opens[0].line.find("\"corvane_out.txt\", O_RDONLY|O_CLOEXEC)"), std::string::npos)
      << opens[0].line;
}

TEST(Lestrin, ReportsAListItCannotWrite) {
  ASSERT_NO_FATAL_FAILURE(
      test_support::expectReportsWriteFaults(LESTRIN_PATH, "lestrin_out.txt", writeBuiltInChoices));
}

TEST(Lestrin, SaysWhenTheCurrentFolderWasRemoved) {
  ASSERT_NO_FATAL_FAILURE(test_support::expectReportsRemovedFolder(
      LESTRIN_PATH,
      "lestrin: cannot read corvane_out.txt: No such file or directory; the current folder was "
      "removed\n"));
}

TEST(Lestrin, LeavesNothingHalfWrittenWhenAnyCallFails) {
  ASSERT_NO_FATAL_FAILURE(test_support::expectFailsCleanlyOnEveryIoFault(
      LESTRIN_PATH,
      {{"corvane_out.txt", test_support::FileRole::kInput},
       {"lestrin_out.txt", test_support::FileRole::kOutput}},
      writeBuiltInChoices));
}

TEST(Lestrin, LeavesAWholeFileWhenKilledAtAnyCall) {
  ASSERT_NO_FATAL_FAILURE(test_support::expectWholeOrEarlierFileWhenKilledAtAnyCall(
      LESTRIN_PATH,
      {{"corvane_out.txt", test_support::FileRole::kInput},
       {"lestrin_out.txt", test_support::FileRole::kOutput}},
      writeBuiltInChoices));
}

TEST(Lestrin, TakesNoArgumentButHelpAndVersion) {
  ASSERT_NO_FATAL_FAILURE(test_support::expectArguments(LESTRIN_PATH, "lestrin_out.txt"));
}

TEST(Lestrin, PageAndReadmeShowWhatItWrites) {
  ASSERT_NO_FATAL_FAILURE(test_support::expectDocumented(
      LESTRIN_PAGE, "lestrin_out.txt", test_support::builtInTableList(),
      {"lestrin: cannot read corvane_out.txt: ", "lestrin: cannot write lestrin_out.txt: "}));
}

// Out of memory while it reads the choices, lestrin says so in one line and exits 1, leaving the
// list as it was. The choices come from a FIFO that seq fills with a new value on each line, more
// than any memory holds, and prlimit limits the address space to 64 MiB.
TEST(Lestrin, ReportsRunningOutOfMemory) {
  if (kAddressSanitizer) {
    GTEST_SKIP() << "AddressSanitizer aborts with a report instead of throwing std::bad_alloc";
  }
  const test_support::ScratchDirectory scratch;
  test_support::writeFile(scratch.work() / "lestrin_out.txt", kEarlierList);
  ASSERT_EQ(mkfifo((scratch.work() / "corvane_out.txt").c_str(), 0600), 0);
  const test_support::RunResult run = test_support::runShell(
      R"(seq 1000000000 >corvane_out.txt 2>/dev/null & "$0" --as=67108864 -- "$1"; status=$?
         kill $! 2>/dev/null; wait; exit $status)",
      scratch, {SUITE_PRLIMIT, LESTRIN_PATH});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "lestrin: cannot write lestrin_out.txt: Cannot allocate memory\n");
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(test_support::readFile(scratch.work() / "lestrin_out.txt"), kEarlierList);
  EXPECT_EQ(test_support::entriesIn(scratch.work()), 2u);
}

}  // namespace
