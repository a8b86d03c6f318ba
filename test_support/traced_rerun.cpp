/*
 * A gtest test starts its own executable again, filtered to itself, under strace or in a mount
 * namespace, and judges that run by its exit status and printed summary. Environment variables
 * tell the second process which run it is, so a test body must check them before starting a rerun,
 * or it would do so without end. A table row travels in a file instead, written before the rerun
 * starts.
 */
#include "test_support/traced_rerun.h"

#include <fcntl.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

namespace test_support {

namespace {

constexpr const char* kFolderVariable = "SUITE_TRACED_FOLDER";
constexpr const char* kMountedVariable = "SUITE_MOUNTED_SCRATCH";

// The current test, as --gtest_filter names it.
std::string currentTest() {
  // Null while no test runs, so reruns can only be started from inside a running test.
  const testing::TestInfo* test = testing::UnitTest::GetInstance()->current_test_info();
  return std::string(test->test_suite_name()) + "." + test->name();
}

}  // namespace

const char* tracedFolder() { return std::getenv(kFolderVariable); }

void markCase(const ScratchDirectory& scratch, std::size_t row) {
  writeFile(scratch.outside("case"), std::to_string(row));
}

std::size_t tracedCase() {
  // The second run knows only its folder: for /tmp/x/work the row is in /tmp/x/case.
  return std::stoul(readFile(std::filesystem::path(tracedFolder()).parent_path() / "case"));
}

void waitUntilHeldAt(pid_t task, long call) {
  const auto held = [task, call] {
    std::ifstream syscall("/proc/self/task/" + std::to_string(task) + "/syscall");
    long number = 0;
    // A thread that is not blocked shows "running", which does not parse as a number, so the wait
    // goes on.
    return static_cast<bool>(syscall >> number) && (number == call || number == -1);
  };
  while (!held()) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

RunResult runUnderStrace(const std::filesystem::path& folder,
                         const std::vector<std::string>& options) {
  // LeakSanitizer cannot run under ptrace; every other sanitizer check stays on.
  const char* sanitizerOptions = std::getenv("ASAN_OPTIONS");
  // The last setting of an ASAN option wins, so detect_leaks=0 goes at the end: "a=1" becomes
  // "a=1:detect_leaks=0".
  std::vector<std::string> command = {SUITE_STRACE,
                                      "-f",
                                      "-qq",
                                      "-o",
                                      "/dev/null",
                                      "-E",
                                      std::string(kFolderVariable) + "=" + folder.string(),
                                      "-E",
                                      std::string("ASAN_OPTIONS=") +
                                          (sanitizerOptions != nullptr ? sanitizerOptions : "") +
                                          ":detect_leaks=0"};
  command.insert(command.end(), options.begin(), options.end());
  // The link is resolved here because in the new process it would name strace, not this test.
  command.insert(command.end(), {"--", std::filesystem::read_symlink("/proc/self/exe").string(),
                                 "--gtest_filter=" + currentTest()});
  const ScratchDirectory scratch;
  return runCommand(command, scratch);
}

support::Descriptor openTracedFolder() {
  const std::filesystem::path folder = tracedFolder();
  const support::Descriptor above(
      open(folder.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  return support::Descriptor(
      openat(above.get(), folder.filename().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
}

testing::AssertionResult passesUnderStrace(const std::filesystem::path& folder,
                                           const std::vector<std::string>& options) {
  return passedAgain(runUnderStrace(folder, options));
}

testing::AssertionResult passedAgain(const RunResult& run) {
  // Status 0 alone is not enough: gtest also exits with 0 when the test was skipped or the filter
  // matched none.
  if (run.status == 0 && run.out.find("[  PASSED  ] 1 test") != std::string::npos) {
    return testing::AssertionSuccess();
  }
  return testing::AssertionFailure() << "run again, status " << run.status << ":\n"
                                     << run.out << run.err;
}

bool skippedAgain(const RunResult& run) {
  return run.out.find("[  SKIPPED ] 1 test") != std::string::npos;
}

const char* mountedScratch() { return std::getenv(kMountedVariable); }

RunResult runOnMountedScratch(const char* name, const std::string& mount) {
  // The script gets the executable and filter as $1 and $2; `set` moves them to $3 and $4 behind
  // the two folders. If umount fails, rm does not run, so it cannot delete through the mount.
  const std::string script =
      R"(folder=$(mktemp -d) && shown=$(mktemp -d) && chmod 1777 "$folder" "$shown" || exit 1
         set -- "$folder" "$shown" "$@"
         if ! ()" +
      mount + R"() >/dev/null 2>&1; then rm -rf "$1" "$2"; exit 77; fi
         TMPDIR=$1 "$3" "$4"
         status=$?
         umount "$1" && rm -rf "$1" "$2" && exit $status)";
  const ScratchDirectory scratch;
  return runCommand(
      {SUITE_UNSHARE, "--mount", SUITE_ENV, std::string(kMountedVariable) + "=" + name, "/bin/sh",
       "-c", script, "sh", std::filesystem::read_symlink("/proc/self/exe").string(),
       "--gtest_filter=" + currentTest()},
      scratch);
}

}  // namespace test_support
