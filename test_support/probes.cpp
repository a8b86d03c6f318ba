/*
 * Turns the failure of a small trial into a reason for skipping, where an empty string means it
 * worked. The two namespace probes run a command through whyFails and put their own words before
 * its text, while the /proc one needs only an access call. Function-local statics hold the
 * results, so the returned references stay valid.
 */
#include "test_support/probes.h"

#include <unistd.h>

#include <vector>

#include "test_support/program_run.h"

namespace test_support {

namespace {

// Why `command`, run in a scratch folder of its own, fails: what it printed, as one line.
std::string whyFails(const std::vector<std::string>& command) {
  const ScratchDirectory scratch;
  const RunResult run = runCommand(command, scratch);
  if (run.status == 0) {
    return "";
  }
  std::string err = run.err;
  // Trailing line feeds go first, or they would end as spaces: "a\nb\n" becomes "a b".
  while (!err.empty() && err.back() == '\n') {
    err.pop_back();
  }
  for (char& c : err) {
    c = c == '\n' ? ' ' : c;
  }
  // A silent failure still needs text, as callers take empty for success.
  return err.empty() ? "exit status " + std::to_string(run.status) : err;
}

}  // namespace

const std::string& whyNoMountNamespace() {
  static const std::string why = [] {
    // The inner shell expands $PWD; the mount is tried because entering a namespace does not prove
    // that mounting works.
    const std::string err =
        whyFails({SUITE_UNSHARE, "--mount", "/bin/sh", "-c", "mount -t tmpfs none \"$PWD\""});
    return err.empty() ? err
                       : "needs a mount namespace of its own to mount in (unshare --mount), "
                         "refused here: " +
                             err;
  }();
  return why;
}

const std::string& whyNoUserNamespace() {
  static const std::string why = [] {
    const std::string err = whyFails({SUITE_UNSHARE, "--user", "/bin/true"});
    return err.empty() ? err
                       : "needs a user namespace of its own (unshare --user), refused here: " + err;
  }();
  return why;
}

const std::string& whyNoProc() {
  static const std::string why =
      access("/proc/self/fd", X_OK) == 0 ? "" : "needs /proc, which is not mounted here";
  return why;
}

}  // namespace test_support
