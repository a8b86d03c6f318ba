// What stops a run of line_writer or holds it back: a signal while the hidden file is written,
// which the run dies by once it has removed that file; a file-size limit; no random bytes for
// the hidden name; a name as long as a folder entry may be, which the hidden name must still
// fit beside. A failure leaves the earlier file whole and nothing of the run's beside it.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "test_support/io_faults.h"
#include "test_support/program_run.h"
#include "text_file/line_writer_testing.h"

namespace {

namespace fs = std::filesystem;

using line_writer_testing::kFiles;
using line_writer_testing::kName;
using line_writer_testing::kWritten;
using line_writer_testing::refusal;

// A stop by signal while the hidden file is written removes it, and the program dies by that
// signal, so that the shell sees how it ended: every signal whose default action ends a program
// (signal(7)) but SIGKILL and SIGSTOP, which no program can catch, and 32 and 33, which the C
// library keeps for itself, so that the real-time ones run from SIGRTMIN. strace delivers each as
// the third line is written. A signal that was ignored when the program started stays ignored,
// and so does SIGXFSZ, which the program ignores itself. AddressSanitizer's own handlers of
// SIGSEGV, SIGBUS and SIGFPE, which report and exit 1, are left out, and no core is dumped into
// the folder.
TEST(WriteLinesSignalsAndLimits, RemovesTheHiddenFileAndDiesByTheSignalThatStopsIt) {
  const char* const sanitizerOptions = std::getenv("ASAN_OPTIONS");
  const std::string options = std::string("ASAN_OPTIONS=") +
                              (sanitizerOptions != nullptr ? sanitizerOptions : "") +
                              ":detect_leaks=0:handle_segv=0:handle_sigbus=0:handle_sigfpe=0";
  const std::vector<std::string> plain = {SUITE_PRLIMIT, "--core=0", "--", SUITE_ENV, options};
  const test_support::ScratchDirectory traced;
  test_support::writeFile(traced.work() / kName, test_support::kEarlierResult);
  const std::string cleanTrace = traced.outside("trace").string();
  ASSERT_EQ(test_support::runTraced(LINE_WRITER_PATH, traced, cleanTrace, {}, plain).status, 0);
  int thirdWrite = 0;
  int writes = 0;
  for (const test_support::TracedCall& call :
       test_support::callsOnFiles(test_support::readFile(cleanTrace), kFiles)) {
    if (call.name == "write" && ++writes == 3) {
      thirdWrite = call.occurrence;
    }
  }
  ASSERT_GT(thirdWrite, 0);
  enum class Outcome { kDies, kIgnoredByWhoStartedIt, kIgnoredByTheProgram };
  struct Case {
    std::string name;  // as strace and env take it
    int signal;
    Outcome outcome;
  };
  std::vector<Case> cases = {
      {"HUP", SIGHUP, Outcome::kDies},
      {"INT", SIGINT, Outcome::kDies},
      {"QUIT", SIGQUIT, Outcome::kDies},
      {"ILL", SIGILL, Outcome::kDies},
      {"TRAP", SIGTRAP, Outcome::kDies},
      {"ABRT", SIGABRT, Outcome::kDies},
      {"BUS", SIGBUS, Outcome::kDies},
      {"FPE", SIGFPE, Outcome::kDies},
      {"USR1", SIGUSR1, Outcome::kDies},
      {"SEGV", SIGSEGV, Outcome::kDies},
      {"USR2", SIGUSR2, Outcome::kDies},
      {"PIPE", SIGPIPE, Outcome::kDies},
      {"ALRM", SIGALRM, Outcome::kDies},
      {"TERM", SIGTERM, Outcome::kDies},
      {"STKFLT", SIGSTKFLT, Outcome::kDies},
      {"XCPU", SIGXCPU, Outcome::kDies},
      {"VTALRM", SIGVTALRM, Outcome::kDies},
      {"PROF", SIGPROF, Outcome::kDies},
      {"IO", SIGIO, Outcome::kDies},
      {"PWR", SIGPWR, Outcome::kDies},
      {"SYS", SIGSYS, Outcome::kDies},
      {"XFSZ", SIGXFSZ, Outcome::kIgnoredByTheProgram},
      {"INT", SIGINT, Outcome::kIgnoredByWhoStartedIt},
  };
  // By number: strace's RTMIN is the kernel's first, which the C library keeps for itself.
  for (int signal = SIGRTMIN; signal <= SIGRTMAX; ++signal) {
    cases.push_back({std::to_string(signal), signal, Outcome::kDies});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE((c.outcome == Outcome::kIgnoredByWhoStartedIt ? "an ignored signal " : "signal ") +
                 c.name);
    const test_support::ScratchDirectory scratch;
    test_support::writeFile(scratch.work() / kName, test_support::kEarlierResult);
    const std::string trace = scratch.outside("trace").string();
    std::vector<std::string> wrapper = plain;
    if (c.outcome == Outcome::kIgnoredByWhoStartedIt) {
      wrapper.insert(wrapper.end() - 1, "--ignore-signal=" + c.name);  // env's options come first
    }
    const test_support::RunResult run = test_support::runTraced(
        LINE_WRITER_PATH, scratch, trace,
        {"inject=write:signal=" + c.name + ":when=" + std::to_string(thirdWrite)}, wrapper);
    if (c.outcome == Outcome::kDies) {
      EXPECT_EQ(run.signal, c.signal) << run.err;
      EXPECT_EQ(test_support::readFile(scratch.work() / kName), test_support::kEarlierResult);
    } else {
      EXPECT_EQ(run.status, 0) << run.err;
      EXPECT_EQ(test_support::readFile(scratch.work() / kName), kWritten);
    }
    EXPECT_EQ(test_support::entriesIn(scratch.work()), 1u);
  }
}

// Under a file-size limit the first write fails with EFBIG, instead of the program dying by
// SIGXFSZ without a word. The limit holds for every regular file the program writes, so its
// message goes to a pipe.
TEST(WriteLinesSignalsAndLimits, ReportsAFileSizeLimit) {
  const test_support::ScratchDirectory scratch;
  test_support::writeFile(scratch.work() / kName, test_support::kEarlierResult);
  const test_support::RunResult run =
      test_support::runShell(R"({ "$0" --fsize=0 -- "$1" 2>&1; echo "status $?"; } | cat)", scratch,
                             {SUITE_PRLIMIT, LINE_WRITER_PATH});
  EXPECT_EQ(run.out, refusal("File too large") + "status 1\n");
  EXPECT_EQ(test_support::readFile(scratch.work() / kName), test_support::kEarlierResult);
  EXPECT_EQ(test_support::entriesIn(scratch.work()), 1u);
}

// Without random bytes there is no hidden name and so no replacement: the run fails with the
// reason getrandom gave, and leaves the earlier file as it was and nothing beside it.
TEST(WriteLinesSignalsAndLimits, FailsWithoutRandomBytesForTheHiddenNameAndLeavesTheFile) {
  const test_support::ScratchDirectory noRandom;
  test_support::writeFile(noRandom.work() / kName, test_support::kEarlierResult);
  const test_support::RunResult failed = test_support::runCommand(
      {SUITE_STRACE, "-o", "/dev/null", "-e", "trace=getrandom", "-e", "inject=getrandom:error=EIO",
       "-E", "ASAN_OPTIONS=detect_leaks=0", LINE_WRITER_PATH},
      noRandom);
  EXPECT_EQ(failed.status, 1);
  EXPECT_EQ(failed.err, refusal("Input/output error"));
  EXPECT_EQ(test_support::readFile(noRandom.work() / kName), test_support::kEarlierResult);
  EXPECT_EQ(test_support::entriesIn(noRandom.work()), 1u);
}

// The hidden name is cut to fit in NAME_MAX however long the name it stands in for.
TEST(WriteLinesSignalsAndLimits, ReplacesAFileOfTheLongestNameThroughALink) {
  const test_support::ScratchDirectory scratch;
  const std::string longName(250, 'x');
  test_support::writeFile(scratch.work() / longName, test_support::kEarlierResult);
  fs::create_symlink(longName, scratch.work() / kName);
  const test_support::RunResult run = test_support::runProgram(LINE_WRITER_PATH, scratch);
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(test_support::readFile(scratch.work() / longName), kWritten);
  EXPECT_EQ(fs::read_symlink(scratch.work() / kName), longName);
  EXPECT_EQ(test_support::entriesIn(scratch.work()), 2u);
}

}  // namespace
