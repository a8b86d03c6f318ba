// The replacement of one output file, owned by one object from the moment it is made. Where the
// name leads to a regular file, or to nothing yet, the new content goes into a hidden file beside
// it, which takes the name only when commit() succeeds, after it is flushed to disk; until then
// the earlier file stands as it was, and the hidden file goes with discard() or the object. The
// signals are held while the hidden file exists: one that would end the program ends it after
// the hidden file is gone, or after the new file is in place and on disk. Anything else a name
// can lead to (a device, a FIFO, a pipe, a file that no folder entry holds) is written in place,
// with the signals left as they are.
#ifndef TEXT_FILE_REPLACEMENT_H
#define TEXT_FILE_REPLACEMENT_H

#include <chrono>
#include <memory>
#include <string_view>
#include <system_error>

#include "support/error_or.h"

namespace text_file {

// How often a commit looks at the name again, when it changed but still leads into the same
// folder, before it gives up with kNameChanged.
inline constexpr int kLooksPerCommit = 16;

// How long a write waits, in all, for the lock of runs at once that other runs hold, before it
// gives up: a run holds it for microseconds, but anyone who may write the folder may make it.
inline constexpr std::chrono::seconds kLockPatience{4};

class Replacement {
 public:
  using Clock = std::chrono::steady_clock;

  // Starts the replacement of what `path` leads to, where this user's `>` would write, so that
  // the kernel alone decides which links are followed and what may be written. The new file gets
  // the owner, group, permission bits and access ACL of the file it replaces. Where only root
  // could keep the owner, the new file is this user's, without its set-ID bits; where the group
  // cannot be kept, create fails with kGroupNotKept. The commit waits for the lock of runs at
  // once until `lockDeadline`. Fails with the kernel's reason or a ReplaceError, and leaves
  // nothing new, but the empty file that `>` too makes through a link that names nothing.
  [[nodiscard]] static support::ErrorOr<Replacement> create(
      const char* path, Clock::time_point lockDeadline = Clock::now() + kLockPatience);

  Replacement(Replacement&& other) noexcept;
  Replacement& operator=(Replacement&&) = delete;
  Replacement(const Replacement&) = delete;
  Replacement& operator=(const Replacement&) = delete;
  // Discards a replacement that was not committed, as discard() does, without a word.
  ~Replacement();

  // Writes all of `line`, going on after a short write or an interrupted one.
  [[nodiscard]] std::error_code write(std::string_view line);

  // Flushes the new file and puts it under the name, checking once more, atomically, that the
  // name still leads where it did, then flushes the folder. Where the name changed but still
  // leads into the same folder, it looks again, up to kLooksPerCommit times. Fails with
  // kNameChanged, having replaced nothing, when the name now leads elsewhere or kept changing:
  // create and write again. Fails with kStoppedBySignal, having replaced nothing, where a signal
  // that ends the program came; it does once the replacement goes.
  [[nodiscard]] std::error_code commit();

  // Drops a replacement that was not committed: the hidden file goes and the earlier file stays
  // as it was; what was written in place stays written, and is closed. Fails with the reason the
  // hidden file could not be removed, or the file closed.
  [[nodiscard]] std::error_code discard();

 private:
  // The name, where it leads and the hidden file: the layers of internal/, which only
  // replacement.cpp sees, so that a user of this header compiles none of them.
  class State;

  explicit Replacement(std::unique_ptr<State> state);

  std::unique_ptr<State> state_;  // never null but in a replacement moved from
};

}  // namespace text_file

#endif  // TEXT_FILE_REPLACEMENT_H
