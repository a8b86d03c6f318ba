#include "command_line/arguments.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "test_support/program_run.h"
#include "test_support/traced_rerun.h"
#include "text_file/output_file.h"

namespace {

namespace fs = std::filesystem;

constexpr command_line::Usage kUsage = {"program", "Does its work.\n", "nothing", "out.txt"};

// Runs `body` in a child process as a program's main, and gives its status, or the signal that
// ended it, and what it printed on standard error.
test_support::RunResult runInChild(const std::function<int()>& body) {
  test_support::RunResult run;
  int err[2];
  if (pipe2(err, O_CLOEXEC) != 0) {
    run.err = "pipe2 failed";
    return run;
  }
  const pid_t child = fork();
  if (child == 0) {
    dup2(err[1], STDERR_FILENO);
    // What escapes a main ends the program through std::terminate.
    const auto main = [&body]() noexcept { return body(); };
    _exit(main());
  }
  close(err[1]);
  char bytes[512];
  for (ssize_t count = 0; (count = read(err[0], bytes, sizeof bytes)) > 0;) {
    run.err.append(bytes, static_cast<std::size_t>(count));
  }
  close(err[0]);
  int status = 0;
  if (child > 0 && waitpid(child, &status, 0) == child) {
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    run.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
  }
  return run;
}

// A program may be started with no argv[0] at all, or with an empty one: it then does its work,
// and looks at no argument past argc (the sanitizers catch a read past the array).
TEST(HandleArguments, AnEmptyArgvIsNoArgument) {
  const char* const none[] = {nullptr};
  EXPECT_EQ(command_line::handleArguments(0, none, kUsage), std::nullopt);
  const char* const unnamed[] = {"", nullptr};
  EXPECT_EQ(command_line::handleArguments(1, unnamed, kUsage), std::nullopt);
}

// The work's own status comes back as it is, and nothing is printed.
TEST(RunWork, ReturnsTheStatusOfTheWork) {
  for (const int status : {0, 1}) {
    SCOPED_TRACE(status);
    testing::internal::CaptureStderr();
    EXPECT_EQ(command_line::runWork("program", "out.txt", [status] { return status; }), status);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  }
}

// What the work throws while a line is made, with the output's new file under way and no name
// of its own yet, is one line and status 1, and nothing is left beside the earlier file, which
// stays as it was.
TEST(RunWork, EndsAnExceptionInOneLineAndLeavesNoHiddenFile) {
  struct Case {
    const char* name;
    void (*fail)();
    std::string reason;
  };
  const Case cases[] = {
      {"std::bad_alloc", [] { throw std::bad_alloc(); }, "Cannot allocate memory"},
      {"another std::exception",
       [] { throw std::length_error("a line\nthat is \x1b[2Jlong\x7f\x9b"); },
       R"(a line\x0athat is \x1b[2Jlong\x7f\x9b)"},
      {"what is no std::exception", [] { throw 42; }, "Unknown exception"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const test_support::ScratchDirectory scratch;
    const std::filesystem::path path = scratch.work() / "out.txt";
    test_support::writeFile(path, test_support::kEarlierResult);
    std::size_t entriesWhenThrown = 0;
    testing::internal::CaptureStderr();
    const int status = command_line::runWork("program", "out.txt", [&] {
      const text_file::WriteFailure failure =
          text_file::writeLines(path.c_str(), 3, [&](std::size_t k, std::string& line) {
            if (k == 2) {
              entriesWhenThrown = test_support::entriesIn(scratch.work());
              c.fail();
            }
            line = "a line\n";
          });
      return failure ? 1 : 0;
    });
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "program: cannot write out.txt: " + c.reason + "\n");
    EXPECT_EQ(status, 1);
    EXPECT_EQ(entriesWhenThrown, 1u);
    EXPECT_EQ(test_support::readFile(path), test_support::kEarlierResult);
    EXPECT_EQ(test_support::entriesIn(scratch.work()), 1u);
  }
}

// The program's main runs its work as runWork does, with SIGXFSZ ignored and what it throws
// caught: a write past the file-size limit is a failure like any other, not a kill without a
// word, and an exception is one line. The child starts with SIGXFSZ as a program starts, with
// its default action, and leaves the earlier file as it was.
TEST(RunProgram, RunsTheWorkAsRunWorkDoes) {
  struct Case {
    const char* name;
    bool noFileSize;  // a file-size limit of 0, as `prlimit --fsize=0` sets
    int (*work)(const char* path);
    std::string err;
  };
  const Case cases[] = {
      {"a write past the file-size limit", true,
       [](const char* path) {
         const text_file::WriteFailure failure = text_file::writeLines(
             path, 1, [](std::size_t, std::string& line) { line = "a line\n"; });
         return failure ? command_line::reportFailure("program", "write", "out.txt", failure.error)
                        : 0;
       },
       "program: cannot write out.txt: File too large\n"},
      {"an exception", false,
       [](const char*) -> int { throw std::runtime_error("what went wrong"); },
       "program: cannot write out.txt: what went wrong\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const test_support::ScratchDirectory scratch;
    const fs::path path = scratch.work() / "out.txt";
    test_support::writeFile(path, test_support::kEarlierResult);
    const test_support::RunResult run = runInChild([&] {
      std::signal(SIGXFSZ, SIG_DFL);
      const struct rlimit none { 0, 0 };
      if (c.noFileSize && setrlimit(RLIMIT_FSIZE, &none) != 0) {
        return 3;
      }
      const char* const argv[] = {"program", nullptr};
      return command_line::runProgram(1, argv, kUsage, [&] { return c.work(path.c_str()); });
    });
    EXPECT_EQ(run.signal, 0);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, c.err);
    EXPECT_EQ(test_support::readFile(path), test_support::kEarlierResult);
    EXPECT_EQ(test_support::entriesIn(scratch.work()), 1u);
  }
}

// A current folder is told removed only where it has no links left and getcwd fails with ENOENT
// for it; either sign alone leaves the work to do. A folder outside the root, after a chroot,
// still has its links though getcwd cannot find it; a removed folder whose getcwd strace makes
// succeed with "/" stands for a file system that shows no links for a folder it still has.
TEST(RunProgram, TellsARemovedFolderByItsLinksAndGetcwdBoth) {
  struct Case {
    const char* name;
    bool removed;         // the current folder is removed
    bool outsideTheRoot;  // the root is moved to a folder beside the current one
    std::vector<std::string> injections;
    int status;
    std::string err;
  };
  const Case cases[] = {
      {"a removed folder",
       true,
       false,
       {},
       1,
       "program: cannot write out.txt: No such file or directory; the current folder was "
       "removed\n"},
      {"a folder outside the root", false, true, {}, 7, ""},
      {"a removed folder that getcwd finds",
       true,
       false,
       {"-e", "inject=getcwd:retval=2:poke_exit=@arg1=2f00"},
       7,
       ""},
  };
  if (const char* folder = test_support::tracedFolder()) {
    const Case& c = cases[test_support::tracedCase()];
    const fs::path current = fs::path(folder) / "current";
    const fs::path root = fs::path(folder) / "root";
    fs::create_directory(current);
    fs::create_directory(root);
    const test_support::RunResult run = runInChild([&] {
      if (chdir(current.c_str()) != 0 || (c.removed && rmdir(current.c_str()) != 0)) {
        return 3;
      }
      if (c.outsideTheRoot && chroot(root.c_str()) != 0) {
        return 77;
      }
      const char* const argv[] = {"program", nullptr};
      return command_line::runProgram(1, argv, kUsage, [] { return 7; });
    });
    if (run.status == 77) {
      GTEST_SKIP() << "cannot chroot here";
    }
    EXPECT_EQ(run.status, c.status);
    EXPECT_EQ(run.err, c.err);
    return;
  }
  bool skipped = false;
  test_support::forEachMarkedCase(cases, [&skipped](const Case& c,
                                                    const test_support::ScratchDirectory& scratch) {
    const test_support::RunResult run = test_support::runUnderStrace(scratch.work(), c.injections);
    if (test_support::skippedAgain(run)) {
      skipped = true;
      return;
    }
    EXPECT_TRUE(test_support::passedAgain(run));
  });
  if (skipped) {
    GTEST_SKIP() << "cannot chroot here: a folder outside the root was not tried";
  }
}

}  // namespace
