#include "text_file/line_writer_testing.h"

namespace line_writer_testing {

std::string refusal(const std::string& reason) {
  return std::string("line_writer: cannot write ") + kName + ": " + reason + "\n";
}

test_support::RunResult runIsolated(const test_support::ScratchDirectory& scratch,
                                    const std::string& setup) {
  return test_support::runCommand(
      {SUITE_UNSHARE, "--mount", "/bin/sh", "-c", setup + " && exec \"$0\"", LINE_WRITER_PATH},
      scratch);
}

}  // namespace line_writer_testing
