// The replacement of one output file, owned by one object from the moment it is made. Where the
// name leads to a regular file, or to nothing yet, the new content goes into a file of no name in
// its folder, or, where the file system makes none, a hidden file beside it. The new file is
// flushed to disk and takes the name only when commit() succeeds; until then the earlier file
// stands as it was, and nothing new has a name. discard(), or the object's end, drops it. The
// signals are held while a name of the run's exists, a hidden file or the lock, in the thread
// that creates the replacement: one that would end the program ends it once that name is gone,
// or once the new file is in place and on disk; while nothing is named, a signal ends the
// program at once, and the kernel frees the unnamed file. In a program with other threads, those
// must hold the ending signals too, or a signal may end the program with the hidden file left. A
// replacement is its thread's: a write, commit or discard from another fails with kOtherThread and
// touches nothing, and its end in another stops the program with a message. Anything else a name
// can lead to (a device, a FIFO, a pipe, a file that no folder entry holds) is written in place,
// with the signals left as they are.
#ifndef TEXT_FILE_REPLACEMENT_H
#define TEXT_FILE_REPLACEMENT_H

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>

#include "support/error_or.h"

namespace text_file {

// How often a write looks at where its name leads, in all: once when a replacement starts, and
// once more each time a commit finds that the name changed. A name changes under a run only when
// another run, or another program, takes it in between: runs at once on one name all succeed as
// long as each finds it changed fewer times than this.
inline constexpr int kLooksPerWrite = 128;

// How long a write waits, in all, for the lock of runs at once that other runs hold, before it
// gives up: a run holds it for microseconds, but anyone who may write the folder may make it.
inline constexpr std::chrono::seconds kLockPatience{4};

// Whether the open of what a name leads to may wait on another program, as the shell's `>` does
// on a FIFO without a reader or a file under a lease. A write's first look does; a later look
// finds such a file a name that changed, so that nobody can hold a write up beyond its patience.
enum class OpenWaits { kAsTheShell, kNever };

class Replacement {
 public:
  using Clock = std::chrono::steady_clock;

  // Starts the replacement of what `path` leads to. It writes where this user's `>` would: the
  // kernel alone decides which links are followed and what may be written. The new file keeps
  // the owner, group, permission bits and access ACL of the file it replaces. Where only root
  // could keep the owner, the new file is this user's, without set-ID bits. The commit waits
  // until `lockDeadline` for the lock of runs at once. Fails with the kernel's reason or a
  // ReplaceError: kStickyFolder for another user's file in a sticky folder, before the group is
  // looked at, and kGroupNotKept where the group cannot be kept. A failure leaves nothing new but
  // the empty file that `>` too makes through a link that names nothing. It may look at the name
  // `looks` times in all, this first look included (looksLeft()).
  [[nodiscard]] static support::ErrorOr<Replacement> create(
      const char* path, Clock::time_point lockDeadline = Clock::now() + kLockPatience,
      OpenWaits waits = OpenWaits::kAsTheShell, int looks = kLooksPerWrite);

  Replacement(Replacement&& other) noexcept;
  Replacement& operator=(Replacement&&) = delete;
  Replacement(const Replacement&) = delete;
  Replacement& operator=(const Replacement&) = delete;
  // Discards a replacement that was not committed, as discard() does, without a word.
  ~Replacement();

  // Each of write(), commit() and discard() is refused with kEnded, touching nothing, once the
  // replacement was committed, whether that succeeded or not, or discarded. After a failed
  // commit, a caller that would try again starts over with create(), as writeLines does.

  // Writes all of `line`, going on after a short write or an interrupted one.
  [[nodiscard]] std::error_code write(std::string_view line);

  // Flushes the new file, puts it under the name and flushes the folder. The name must still lead
  // where it did, checked once more, atomically. Where the name changed but still leads into the
  // same folder, it looks again while looks are left. Fails with kNameChanged when the name now
  // leads elsewhere or no look is left; nothing is replaced, and a new create and write, with
  // the looks left, may try again. Fails with kStoppedBySignal where a signal that ends the
  // program came; nothing is replaced, and the signal ends the program once the replacement goes.
  [[nodiscard]] std::error_code commit();

  // Drops a replacement that was not committed. The new file goes, and the earlier file stays
  // as it was. What was written in place stays written, and is closed. Fails with the reason the
  // hidden file could not be removed or the file closed.
  [[nodiscard]] std::error_code discard();

  // How many more times the write may look at the name: what create() was given, less the looks
  // made so far.
  [[nodiscard]] int looksLeft() const;

  // After a commit that failed with kEarlierFileLeft, the hidden name, in the file's folder, that
  // the earlier file is left under; empty otherwise.
  [[nodiscard]] const std::string& earlierFileLeftAs() const;

 private:
  // The name, where it leads and the hidden file: the layers of internal/, which only
  // replacement.cpp sees, so that a user of this header compiles none of them.
  class State;

  explicit Replacement(std::unique_ptr<State> state);

  std::unique_ptr<State> state_;  // never null but in a replacement moved from
  std::uint64_t thread_;          // the one that made it, as internal/signals.h numbers them
};

}  // namespace text_file

#endif  // TEXT_FILE_REPLACEMENT_H
