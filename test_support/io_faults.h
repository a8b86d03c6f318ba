// Every I/O system call a program makes on the suite's files, failed or killed one at a time
// with strace's fault injection on the unmodified binary. strace counts a call for `when` among
// all the calls of its name, so each call is found in a clean run's trace first, and every
// injected run's trace is checked to have hit that very call. The checks stop at their first
// failure: call them inside ASSERT_NO_FATAL_FAILURE.
#ifndef TEST_SUPPORT_IO_FAULTS_H
#define TEST_SUPPORT_IO_FAULTS_H

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "test_support/program_checks.h"
#include "test_support/program_run.h"

namespace test_support {

// What a program does with one of the suite's files.
enum class FileRole { kInput, kOutput };

// A file of the current directory that the program reads or writes.
struct SuiteFile {
  const char* name;
  FileRole role;
};

// One system call of a run on one of the suite's files, or on the hidden file that stands in
// for an output while it is written.
struct TracedCall {
  std::string name;
  std::size_t file;  // its index in the files traced
  int occurrence;    // the how-manieth call of its name in the whole run: strace's `when`
  std::string line;  // as strace printed it
  bool hidden;       // on the hidden file rather than on the file's own name
};

// The command that runs `program` under strace, with each of `injections`, writing the trace of
// its file calls to `trace`, as runTraced runs it; for a run started beside others.
std::vector<std::string> tracedCommand(const std::string& program, const std::string& trace,
                                       const std::vector<std::string>& injections,
                                       const std::vector<std::string>& wrapper = {});

// Runs the program in `scratch` under strace, with each of `injections` (strace's
// "inject=CALL:...:when=N"), and writes the trace of its file calls to `trace`. `wrapper`, a
// command that runs the command after it, such as prlimit, comes before the program.
RunResult runTraced(const std::string& program, const ScratchDirectory& scratch,
                    const std::string& trace, const std::vector<std::string>& injections,
                    const std::vector<std::string>& wrapper = {});

// As runTraced, with the one injection "inject=CALL:signal=STOP", with `when=N` where only some
// of the calls are to stop it, which stops the program right after each such call; runs
// `whileStopped` at each stop, and then lets the program go on. A program that never stops there
// fails the test.
RunResult runTracedStoppingAt(const std::string& program, const ScratchDirectory& scratch,
                              const std::string& trace, const std::string& stop,
                              const std::function<void()>& whileStopped,
                              const std::vector<std::string>& wrapper = {});

// The process that runs `program` (its canonical path) in the folder `work` (the same), or 0:
// the program that strace runs, for what a test sends it while strace holds it stopped.
pid_t programIn(const std::filesystem::path& program, const std::filesystem::path& work);

// The calls of a trace that touch `files`, in order.
std::vector<TracedCall> callsOnFiles(const std::string& trace, const std::vector<SuiteFile>& files);

// The calls named `name` that the program makes on `files` in a clean run, in a fresh directory
// prepared as below.
std::vector<TracedCall> callsOfACleanRun(const std::string& program,
                                         const std::vector<SuiteFile>& files,
                                         const std::string& name, const DirectorySetup& setup = {});

// Runs the program once in a fresh directory (after `setup`, and with an earlier content in each
// output) under strace to list its calls on `files`. Then runs it again for each of those calls
// and each error the call may take (EIO; ENOSPC too for write and close; EACCES and EROFS too
// for the open of an output), each time in a fresh directory with that one call failing. Expects
// status 1, nothing on standard output, and the one line "<program>: cannot read|write <file>:
// <reason>" on standard error. Expects every file as it was (a link still the same link) and no
// new name anywhere in the directory. The errors that only ask for the call again (EINTR on
// every open, read and write; EEXIST on the hidden file's open, a clash of names) must instead
// leave the clean run's files. So must a failed close after the last rename, which can undo
// nothing.
void expectFailsCleanlyOnEveryIoFault(const std::string& program,
                                      const std::vector<SuiteFile>& files,
                                      const DirectorySetup& setup = {});

// As above, but kills the program at each of those calls instead. Expects under each output name
// either the earlier content or the whole new file, and the inputs as they were. Beside the
// output, expects at most one new name of each kind of the run's own: in a folder others may
// write, a lock, ".<output>.lock"; and a hidden file, ".<output>.<random>", only where the kill
// came between the call that made that name, in a clean run, and the rename that took the
// output's name. Then, with any lock the kill left removed, as the message asks, expects a run of
// the program once more to succeed, with no lock left.
void expectWholeOrEarlierFileWhenKilledAtAnyCall(const std::string& program,
                                                 const std::vector<SuiteFile>& files,
                                                 const DirectorySetup& setup = {});

}  // namespace test_support

#endif  // TEST_SUPPORT_IO_FAULTS_H
