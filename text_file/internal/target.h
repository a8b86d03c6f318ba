// Where a write to a name goes, found as the shell's `>` finds it. The kernel's own open of the
// name decides which links are followed and what may be written. The rest only finds where the
// opened file stands, and accepts a folder entry only when it holds that very file.
#ifndef TEXT_FILE_INTERNAL_TARGET_H
#define TEXT_FILE_INTERNAL_TARGET_H

#include <sys/stat.h>

#include <string>

#include "support/error_or.h"
#include "support/system_call.h"

namespace text_file::internal {

struct Target {
  enum class Kind {
    kNewName,  // nothing stands under the name: `name` in `folder` is to be made
    kFile,     // a regular file, `earlier`, stands under `name` in `folder`, to be replaced
    kInPlace,  // `earlier` is to be written in place: no folder entry holds it to replace
  };
  Kind kind = Kind::kNewName;
  // The folder of the entry, open for reading so that it can be flushed, or, where this user may
  // not list it, open only as a place (`readable` false).
  support::Descriptor folder;
  bool readable = false;
  std::string name;
  // The earlier file, for kFile and kInPlace, open for writing as `>` opens it but for the
  // truncation.
  support::Descriptor earlier;
  struct stat status {};  // the earlier file's
};

// Finds where a write to `path` goes, and opens it, waiting where `>` would (on a FIFO without a
// reader, a file under a lease) only where `mayWait`: a look made while the run holds its signals
// never waits on what another program does, and finds such a file a name that changed
// (kNameChanged). Fails with the kernel's reason where `>` would fail for this user. Fails with
// kAppendOnlyFolder or kImmutableFolder for a folder that takes no replacement. Fails with
// kStickyFolder for another user's file in a sticky folder that this user may write but not rename
// over. Fails with kNameChanged when what the name leads to changed while it was looked at.
[[nodiscard]] support::ErrorOr<Target> findTarget(const char* path, bool mayWait = true);

// Whether two statuses are of one file: the same st_dev and st_ino.
[[nodiscard]] inline bool sameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Whether the entry `name` in `folder` holds the file of `status`, by st_dev and st_ino; false
// where there is no such entry. Fails with the reason of any other failed look-up.
[[nodiscard]] support::ErrorOr<bool> entryHoldsFile(int folder, const std::string& name,
                                                    const struct stat& status);

}  // namespace text_file::internal

#endif  // TEXT_FILE_INTERNAL_TARGET_H
