// What every output file of the suite shares. A run writes exactly where the shell's `>` would
// for the same user, as the kernel decides, but a regular file is never truncated. The new
// content goes line by line, one write per line, into a file of no name in the folder, or, where
// the file system makes none, a hidden file beside it. The new file takes the file's name, owner,
// group, permission bits and ACL only once every line is written and on disk. A failure, or a
// signal, leaves either the earlier file as it was and nothing of the run's beside it, or the
// whole new file in place. Only SIGKILL, and 32 and 33, which the C library keeps for itself, may
// leave a hidden file, in the few calls between its link and the rename that takes the name, or
// where the file system makes no unnamed file (internal/signals.h). The signals are held in the
// thread that writes while a hidden name or a lock of the run's exists: in a program with other
// threads, those must hold the ending signals too, or a signal may end the program with the
// hidden file left.
#ifndef TEXT_FILE_OUTPUT_FILE_H
#define TEXT_FILE_OUTPUT_FILE_H

#include <cstddef>
#include <string>
#include <system_error>

#include "support/error_or.h"
#include "text_file/replace_error.h"
#include "text_file/replacement.h"

namespace text_file {

// Writes `count` lines to the output for `path`, each in one write of its own. For k from 0 to
// count - 1, makeLine(k, line) fills `line`, which comes to it empty, with line k and its line
// feed, or leaves it empty to skip it. Returns a clear error when the whole file is in place.
// Where the name now leads into another folder, the replacement starts over there, with every
// line made again. Every attempt waits for the lock of runs at once until one deadline,
// kLockPatience from the start, and all of them share kLooksPerWrite looks at the name. Fails
// with kKeptChanging when the name changed at every look, else with the first failure. A
// failure, or a throw from makeLine, leaves the earlier file as it was and nothing new behind.
template <typename MakeLine>
[[nodiscard]] WriteFailure writeLines(const char* path, std::size_t count,
                                      const MakeLine& makeLine) {
  const Replacement::Clock::time_point lockDeadline = Replacement::Clock::now() + kLockPatience;
  std::string line;
  OpenWaits waits = OpenWaits::kAsTheShell;  // only the first open, as `>` does
  for (int looks = kLooksPerWrite; looks > 0; waits = OpenWaits::kNever) {
    support::ErrorOr<Replacement> output = Replacement::create(path, lockDeadline, waits, looks);
    std::error_code error = output.error();
    for (std::size_t k = 0; output && !error && k < count; ++k) {
      line.clear();
      makeLine(k, line);
      error = line.empty() ? std::error_code() : output->write(line);
    }
    if (output && !error) {
      error = output->commit();
    }
    if (error != ReplaceError::kNameChanged) {
      return {error, output ? output->earlierFileLeftAs() : std::string()};
    }
    looks = output ? output->looksLeft() : looks - 1;
  }
  return make_error_code(ReplaceError::kKeptChanging);
}

}  // namespace text_file

#endif  // TEXT_FILE_OUTPUT_FILE_H
