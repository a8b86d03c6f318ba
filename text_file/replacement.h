// The replacement of one output file, owned by one object from the moment it is made. Where the
// name leads to a regular file, or to nothing yet, the new content goes into a hidden file beside
// it, which takes the name only when commit() succeeds, after it is flushed to disk; until then
// the earlier file stands as it was, and the hidden file goes when the object goes, by an early
// return or an exception, or when a signal stops the program. Anything else a name can lead to
// (a device, a FIFO, a pipe, a file that no folder entry holds) is written in place.
#ifndef TEXT_FILE_REPLACEMENT_H
#define TEXT_FILE_REPLACEMENT_H

#include <memory>
#include <string_view>
#include <system_error>

#include "support/error_or.h"

namespace text_file {

// How often a commit looks at the name again, when it changed but still leads into the same
// folder, before it gives up with kNameChanged.
inline constexpr int kLooksPerCommit = 16;

class Replacement {
 public:
  // Starts the replacement of what `path` leads to, where an open for writing of that name by
  // this user would go, so that the kernel alone decides which links are followed and what may
  // be written; a replaced file keeps who may use it: its owner, group, permission bits and
  // access ACL go to the new file; where the owner cannot be kept, as only root gives a file
  // away, the new file is this user's, without the set-user-ID and set-group-ID bits, and where
  // the group cannot be kept, it fails with kGroupNotKept. Fails otherwise with the kernel's
  // reason, or a ReplaceError, and leaves nothing that was not there before, except the empty
  // file that an open through a link that names nothing makes, as `>` makes it.
  [[nodiscard]] static support::ErrorOr<Replacement> create(const char* path);

  Replacement(Replacement&& other) noexcept;
  Replacement& operator=(Replacement&&) = delete;
  Replacement(const Replacement&) = delete;
  Replacement& operator=(const Replacement&) = delete;
  // Discards a replacement that was not committed: the hidden file goes, the earlier file stays.
  ~Replacement();

  // Writes all of `line`, going on after a short write or an interrupted one.
  [[nodiscard]] std::error_code write(std::string_view line);

  // Flushes the new file and puts it under the name, checking once more, atomically, that the
  // name still leads where it did, then flushes the folder. Where the name changed but still
  // leads into the same folder, it looks again, up to kLooksPerCommit times. Fails with
  // kNameChanged, having replaced nothing, when the name now leads elsewhere or kept changing:
  // create and write again.
  [[nodiscard]] std::error_code commit();

 private:
  // The name, where it leads and the hidden file: the layers of internal/, which only
  // replacement.cpp sees, so that a user of this header compiles none of them.
  class State;

  explicit Replacement(std::unique_ptr<State> state);

  std::unique_ptr<State> state_;  // never null but in a replacement moved from
};

}  // namespace text_file

#endif  // TEXT_FILE_REPLACEMENT_H
