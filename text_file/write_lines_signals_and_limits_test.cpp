// What stops a run of line_writer or holds it back: a signal while the hidden file is written,
// which the run dies by once it has removed that file, but for one held when it started, which
// is the program's; a stop from the terminal while it waits for the lock; a file-size limit; no
// random bytes for the hidden name; a name as long as a folder entry may be, which the hidden
// name must still fit beside. A failure leaves the earlier file whole and nothing of the run's
// beside it.
#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "test_support/io_faults.h"
#include "test_support/program_run.h"
#include "text_file/line_writer_testing.h"

namespace {

namespace fs = std::filesystem;

using line_writer_testing::kFiles;
using line_writer_testing::kLockName;
using line_writer_testing::kName;
using line_writer_testing::kWritten;
using line_writer_testing::refusal;

// A stop by signal while the hidden file is written removes it, and the program dies by that
// signal, so that the shell sees how it ended: every signal whose default action ends a program
// (signal(7)) but SIGKILL and SIGSTOP, which no program can catch, and 32 and 33, which the C
// library keeps for itself, so that the real-time ones run from SIGRTMIN. strace delivers each as
// the third line is written. A signal that was ignored when the program started stays ignored,
// and so does SIGXFSZ, which the program ignores itself; one that was held then is the
// program's, and stops nothing. AddressSanitizer's own handlers of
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
  enum class Outcome { kDies, kIgnoredByWhoStartedIt, kHeldByWhoStartedIt, kIgnoredByTheProgram };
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
      {"TERM", SIGTERM, Outcome::kHeldByWhoStartedIt},
  };
  // By number: strace's RTMIN is the kernel's first, which the C library keeps for itself.
  for (int signal = SIGRTMIN; signal <= SIGRTMAX; ++signal) {
    cases.push_back({std::to_string(signal), signal, Outcome::kDies});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE((c.outcome == Outcome::kIgnoredByWhoStartedIt ? "an ignored signal "
                  : c.outcome == Outcome::kHeldByWhoStartedIt  ? "a held signal "
                                                               : "signal ") +
                 c.name);
    const test_support::ScratchDirectory scratch;
    test_support::writeFile(scratch.work() / kName, test_support::kEarlierResult);
    const std::string trace = scratch.outside("trace").string();
    std::vector<std::string> wrapper = plain;
    // env's options come first.
    if (c.outcome == Outcome::kIgnoredByWhoStartedIt) {
      wrapper.insert(wrapper.end() - 1, "--ignore-signal=" + c.name);
    } else if (c.outcome == Outcome::kHeldByWhoStartedIt) {
      wrapper.insert(wrapper.end() - 1, "--block-signal=" + c.name);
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

// A signal that was held when the program started is the program's: though its action is the
// default, it neither ends the run nor cuts short its wait for a lock planted in a folder
// others may write. strace holds the run after its first try of the lock, which env started
// with SIGTERM held, and it is sent one; it tries again, and the lock, removed while strace
// holds it after that second try, is its to take.
TEST(WriteLinesSignalsAndLimits, WaitsForTheLockThroughASignalHeldWhenItStarted) {
  const std::vector<std::string> held = {SUITE_ENV, "--block-signal=TERM"};
  const auto prepare = [](const test_support::ScratchDirectory& scratch) {
    test_support::writeFile(scratch.work() / kName, test_support::kEarlierResult);
    fs::permissions(scratch.work(), fs::perms(0777));
  };
  // The first try of the lock: the how-manieth of a clean run's openat calls.
  int firstTry = 0;
  {
    const test_support::ScratchDirectory clean;
    prepare(clean);
    const std::string trace = clean.outside("trace").string();
    ASSERT_EQ(test_support::runTraced(LINE_WRITER_PATH, clean, trace, {}, held).status, 0);
    int opens = 0;
    for (const std::string& line : test_support::linesOf(test_support::readFile(trace))) {
      if (line.rfind("openat(", 0) == 0) {
        ++opens;
        if (firstTry == 0 &&
            line.find(kLockName + "\", O_RDONLY|O_CREAT|O_EXCL") != std::string::npos) {
          firstTry = opens;
        }
      }
    }
    fs::permissions(clean.work(), fs::perms(0755));
  }
  ASSERT_GT(firstTry, 0) << "a clean run takes no lock";
  const test_support::ScratchDirectory scratch;
  prepare(scratch);
  const fs::path lock = scratch.work() / kLockName;
  test_support::writeFile(lock, "another run's\n");
  int stops = 0;
  const test_support::RunResult run = test_support::runTracedStoppingAt(
      LINE_WRITER_PATH, scratch, scratch.outside("trace").string(),
      "inject=openat:signal=STOP:when=" + std::to_string(firstTry) + ".." +
          std::to_string(firstTry + 1),
      [&] {
        if (++stops == 1) {
          const pid_t program = test_support::programIn(fs::canonical(LINE_WRITER_PATH),
                                                        fs::canonical(scratch.work()));
          ASSERT_GT(program, 0);
          ASSERT_EQ(kill(program, SIGTERM), 0);
        } else {
          fs::remove(lock);
        }
      },
      held);
  EXPECT_EQ(stops, 2) << "the run did not try the lock again after the signal";
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(test_support::readFile(scratch.work() / kName), kWritten);
  EXPECT_EQ(test_support::entriesIn(scratch.work()), 1u);
  fs::permissions(scratch.work(), fs::perms(0755));
}

// Ctrl-Z while the run waits for a lock stops it at once, by SIGTSTP, as it would stop a run
// that holds no signals, long before the wait would give up; continued, it waits on, and takes
// the lock once it is removed. The run is a job of its own in this session, as a shell with job
// control starts it, and a lock planted in a folder others may write keeps it waiting, seen in
// its pause between two tries.
TEST(WriteLinesSignalsAndLimits, StopsAtOnceForCtrlZWhileItWaitsForTheLock) {
  const test_support::ScratchDirectory scratch;
  test_support::writeFile(scratch.work() / kName, test_support::kEarlierResult);
  fs::permissions(scratch.work(), fs::perms(0777));
  const fs::path lock = scratch.work() / kLockName;
  test_support::writeFile(lock, "another run's\n");
  const pid_t job = test_support::startJob({LINE_WRITER_PATH}, scratch);
  const std::string proc = "/proc/" + std::to_string(job);
  // The call the run is in, as a number, "running", or nothing where /proc does not say.
  const auto callOf = [&proc] {
    std::ifstream call(proc + "/syscall");
    std::string first;
    call >> first;
    return first;
  };
  bool seen = false;
  bool waiting = false;
  for (int poll = 0; poll < 3000 && !waiting; ++poll) {
    const std::string call = callOf();
    seen = seen || !call.empty();
    waiting = call == std::to_string(SYS_rt_sigtimedwait);
    usleep(1000);
  }
  if (!waiting) {
    kill(job, SIGKILL);
    const test_support::RunResult ended = test_support::finishCommand(job, scratch);
    fs::permissions(scratch.work(), fs::perms(0755));
    if (!seen) {
      GTEST_SKIP() << "/proc does not say which call a process of this user's is in";
    }
    FAIL() << "the run was never seen waiting for the lock: " << ended.err;
  }
  ASSERT_EQ(kill(job, SIGTSTP), 0);
  // The state in /proc/PID/stat stands after the name in parentheses, which may hold anything.
  bool stopped = false;
  for (int poll = 0; poll < 2000 && !stopped; ++poll) {
    std::ifstream stat(proc + "/stat");
    std::string line;
    std::getline(stat, line);
    const std::size_t name = line.rfind(')');
    stopped = name != std::string::npos && line.compare(name, 4, ") T ") == 0;
    usleep(1000);
  }
  EXPECT_TRUE(stopped) << "not stopped within 2 s of SIGTSTP";
  EXPECT_EQ(test_support::readFile(scratch.work() / kName), test_support::kEarlierResult);
  fs::remove(lock);
  ASSERT_EQ(kill(job, SIGCONT), 0);
  const test_support::RunResult run = test_support::finishCommand(job, scratch);
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(test_support::readFile(scratch.work() / kName), kWritten);
  EXPECT_EQ(test_support::entriesIn(scratch.work()), 1u);
  fs::permissions(scratch.work(), fs::perms(0755));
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
