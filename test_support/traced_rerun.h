// For the tests of the layers whose calls only strace can fail: the test runs itself again, alone,
// in a process of its own under strace's fault injection, over a folder the first run prepared
// and checks after. And for the tests that hold on every file system the tests mount: the test
// runs itself again with its scratch folders on one.
#ifndef TEST_SUPPORT_TRACED_RERUN_H
#define TEST_SUPPORT_TRACED_RERUN_H

#include <gtest/gtest.h>
#include <sys/types.h>

#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

#include "support/system_call.h"
#include "test_support/program_run.h"

namespace test_support {

// The folder that the run under strace works in, or nullptr in the test's own run.
const char* tracedFolder();

// The folder of tracedFolder(), opened from the folder above, so that strace's `-P` with its path
// selects only the calls made from it, and not this open.
support::Descriptor openTracedFolder();

// For a table of cases run one at a time under strace: the test's own run calls markCase with the
// row it is about to run there, beside that row's folder, and the run under strace reads it back
// with tracedCase.
void markCase(const ScratchDirectory& scratch, std::size_t row);
std::size_t tracedCase();

// Runs `check(row, scratch)` for each row of `cases`, named by its `name`, each in a scratch folder
// of its own marked with the row for the run under strace.
template <typename Case, std::size_t count, typename Check>
void forEachMarkedCase(const Case (&cases)[count], Check check) {
  for (std::size_t k = 0; k < count; ++k) {
    SCOPED_TRACE(cases[k].name);
    const ScratchDirectory scratch;
    markCase(scratch, k);
    check(cases[k], scratch);
  }
}

// Waits until the thread `task` of this process is held at the entry of the system call numbered
// `call`, as strace's delay_enter holds it: in that call, or, where strace fails the call too,
// in the call -1 that strace makes of it, so that the kernel skips it.
void waitUntilHeldAt(pid_t task, long call);

// Runs the current test again under strace with `options` (such as "-e",
// "inject=renameat2:error=EINVAL"), with tracedFolder() giving `folder`, and gives how it ended.
RunResult runUnderStrace(const std::filesystem::path& folder,
                         const std::vector<std::string>& options);

// As runUnderStrace; succeeds when that run passed, and else gives what it printed.
testing::AssertionResult passesUnderStrace(const std::filesystem::path& folder,
                                           const std::vector<std::string>& options);

// Whether `run`, of the current test again, passed it: status 0 and its one test passed; else
// what it printed. And whether it skipped it.
testing::AssertionResult passedAgain(const RunResult& run);
bool skippedAgain(const RunResult& run);

// The file system that the run of the current test again (runOnMountedScratch) has its scratch
// folders on, or nullptr in the test's own run.
const char* mountedScratch();

// Runs the current test again in a mount namespace of its own, with its scratch folders on a
// file system that the shell command `mount` mounts over the folder "$1", given the folder "$2"
// to show where it mounts one folder over another; `name` names the file system for
// mountedScratch(). Gives how it ended: status 77 where `mount` failed.
RunResult runOnMountedScratch(const char* name, const std::string& mount);

// The mounts that runOnMountedScratch takes for the file systems the tests mount: tmpfs, and
// bindfs, a FUSE file system, which fails where bindfs or /dev/fuse is missing.
inline constexpr const char* kTmpfsMount = R"(mount -t tmpfs -o mode=1777 none "$1")";
inline constexpr const char* kBindfsMount =
    R"(command -v bindfs && test -w /dev/fuse && bindfs "$2" "$1")";

}  // namespace test_support

#endif  // TEST_SUPPORT_TRACED_RERUN_H
