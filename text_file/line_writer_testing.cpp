/*
 * Builds the refusal line_writer should print, finds a call's count in a strace trace, and runs
 * the program after shell setup.
 */
#include "text_file/line_writer_testing.h"

#include "test_support/program_run.h"

namespace line_writer_testing {

std::string refusal(const std::string& reason) {
  return std::string("line_writer: cannot write ") + kName + ": " + reason + "\n";
}

int occurrenceOf(const std::string& trace, const std::string& call,
                 const std::function<bool(const std::string& line)>& is) {
  int seen = 0;
  for (const std::string& line : test_support::linesOf(trace)) {
    // The parenthesis keeps `rename` from also counting `renameat(`.
    const bool named = line.rfind(call + "(", 0) == 0;
    seen += named ? 1 : 0;
    // `is` stands first because short-circuiting on `named` would hide other calls' lines from it.
    if (is(line) && named) {
      return seen;
    }
  }
  return 0;
}

test_support::RunResult runIsolated(const test_support::ScratchDirectory& scratch,
                                    const std::string& setup) {
  // sh takes the path after the script as `$0`; when `setup` fails, `&&` skips the exec.
  return test_support::runCommand(
      {SUITE_UNSHARE, "--mount", "/bin/sh", "-c", setup + " && exec \"$0\"", LINE_WRITER_PATH},
      scratch);
}

}  // namespace line_writer_testing
