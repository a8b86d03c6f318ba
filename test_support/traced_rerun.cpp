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

}  // namespace

const char* tracedFolder() { return std::getenv(kFolderVariable); }

void markCase(const ScratchDirectory& scratch, std::size_t row) {
  writeFile(scratch.outside("case"), std::to_string(row));
}

std::size_t tracedCase() {
  return std::stoul(readFile(std::filesystem::path(tracedFolder()).parent_path() / "case"));
}

void waitUntilHeldAt(pid_t task, long call) {
  const auto held = [task, call] {
    std::ifstream syscall("/proc/self/task/" + std::to_string(task) + "/syscall");
    long number = 0;
    return static_cast<bool>(syscall >> number) && (number == call || number == -1);
  };
  while (!held()) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

RunResult runUnderStrace(const std::filesystem::path& folder,
                         const std::vector<std::string>& options) {
  const testing::TestInfo* test = testing::UnitTest::GetInstance()->current_test_info();
  // LeakSanitizer cannot run under ptrace; every other sanitizer check stays on.
  const char* sanitizerOptions = std::getenv("ASAN_OPTIONS");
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
  command.insert(command.end(),
                 {"--", std::filesystem::read_symlink("/proc/self/exe").string(),
                  std::string("--gtest_filter=") + test->test_suite_name() + "." + test->name()});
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
  const RunResult run = runUnderStrace(folder, options);
  if (run.status == 0 && run.out.find("[  PASSED  ] 1 test") != std::string::npos) {
    return testing::AssertionSuccess();
  }
  return testing::AssertionFailure() << "under strace, status " << run.status << ":\n"
                                     << run.out << run.err;
}

}  // namespace test_support
