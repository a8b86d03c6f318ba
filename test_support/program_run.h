// Helpers for the programs' black-box tests: a fresh scratch directory for each test, a program run
// in it with its console output captured, and whole files read and written as bytes.
#ifndef TEST_SUPPORT_PROGRAM_RUN_H
#define TEST_SUPPORT_PROGRAM_RUN_H

#include <sys/types.h>
#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

namespace test_support {

// What the tests put in an output before a run, to see whether the run kept or replaced it.
inline constexpr const char* kEarlierResult = "an earlier result\n";

// Whether programs may run from `folder`: not where its file system is mounted noexec.
bool mayRunProgramsIn(const std::filesystem::path& folder);

// The folder that scratch directories are made in: $TMPDIR, as std::filesystem gives it, else
// /tmp. $TMPDIR serves only where every folder up its path lets anyone enter, so that a test may
// open a scratch directory to another user, and where programs may run: the copies of the
// programs that other users run are made there.
const std::filesystem::path& scratchBase();

// An empty directory made for one test, in scratchBase(), and removed with everything in it
// when the test ends.
class ScratchDirectory {
 public:
  ScratchDirectory();
  ~ScratchDirectory();
  ScratchDirectory(const ScratchDirectory&) = delete;
  ScratchDirectory& operator=(const ScratchDirectory&) = delete;

  // The directory the program runs in; it holds only what the test or the program put there.
  [[nodiscard]] const std::filesystem::path& work() const { return work_; }
  // A file name beside the work directory, for what the program prints.
  [[nodiscard]] std::filesystem::path outside(const std::string& name) const {
    return root_ / name;
  }

 private:
  std::filesystem::path root_;
  std::filesystem::path work_;
};

struct RunResult {
  int status = -1;  // the exit status, or -1 when the program did not exit normally
  int signal = 0;   // the signal that ended the program, or 0 when it exited
  std::string out;
  std::string err;
};

// A way to make a file unwritable that holds for root too, where permission bits stop nothing,
// and the reason the system then gives.
struct WriteFault {
  const char* name;
  void (*prepare)(const std::filesystem::path& file);
  const char* reason;
};

// A directory in the file's place, a link to a full device, a link into a missing directory.
const std::vector<WriteFault>& writeFaults();

// The names of the suite's programs, in the order a run of the whole suite takes.
const std::vector<std::string>& suitePrograms();

// The file that each of suitePrograms() writes, in the same order.
const std::vector<std::string>& suiteOutputFiles();

// Runs the program at `program` with no arguments and an empty standard input, in
// `scratch.work()`.
RunResult runProgram(const std::string& program, const ScratchDirectory& scratch);

// Runs `command`, a program's path followed by its arguments, the same way.
RunResult runCommand(const std::vector<std::string>& command, const ScratchDirectory& scratch);

// Starts `command` as runCommand runs it, without waiting for it; finishCommand waits for the
// child it returns and gives what runCommand gives.
pid_t startCommand(const std::vector<std::string>& command, const ScratchDirectory& scratch);
RunResult finishCommand(pid_t child, const ScratchDirectory& scratch);

// Starts `command` as startCommand does, but in a process group of its own in this session, as
// a shell with job control starts a job, so that a stop from the terminal (SIGTSTP, SIGTTIN,
// SIGTTOU) stops it: the kernel drops those for a group that no process of its session outside
// it looks after, as a session of its own is. finishCommand waits for it.
pid_t startJob(const std::vector<std::string>& command, const ScratchDirectory& scratch);

// Runs `script` with /bin/sh in `scratch.work()`, the same way, with "$0" and "$1"... set to
// `arguments`.
RunResult runShell(const std::string& script, const ScratchDirectory& scratch,
                   const std::vector<std::string>& arguments = {});

// How many entries the directory at `path` holds, hidden ones included.
std::size_t entriesIn(const std::filesystem::path& path);

// The whole content of the file at `path`; throws std::runtime_error when it cannot be read.
std::string readFile(const std::filesystem::path& path);

// The lines of `text`, each without its line feed.
std::vector<std::string> linesOf(const std::string& text);

// Creates or truncates the file at `path` so that it holds exactly `content`; throws on failure.
void writeFile(const std::filesystem::path& path, const std::string& content);

}  // namespace test_support

#endif  // TEST_SUPPORT_PROGRAM_RUN_H
