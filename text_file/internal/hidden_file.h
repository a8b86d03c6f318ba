// The new content of a file on its way, in the folder of the name it is to take: an unnamed file
// where the file system makes one, which the kernel frees with its last descriptor, so that a run
// that ends anyhow before it is named leaves nothing; elsewhere a file that this run made
// exclusively under a random hidden name. An unnamed file takes a new name straight, and gets a
// hidden name only right before it takes the name of a file. The signals are held while a hidden
// name is the run's (signals.h), and only then. The object takes the name itself; unless it did,
// its hidden name is removed when the object goes.
#ifndef TEXT_FILE_INTERNAL_HIDDEN_FILE_H
#define TEXT_FILE_INTERNAL_HIDDEN_FILE_H

#include <sys/stat.h>
#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "support/error_or.h"
#include "support/system_call.h"
#include "text_file/internal/signals.h"

namespace text_file::internal {

// ".<name>.<suffix>": a name beside `name` that a listing does not show. A long `name` is cut:
// the result fits NAME_MAX for any suffix of up to 12 characters.
[[nodiscard]] std::string hiddenName(std::string_view name, std::string_view suffix);

// Whether `error`, from renameat2, says that the file system takes none of its flags: EINVAL, or
// ENOSYS where the kernel has no renameat2. Such a file system can neither take a name only while
// it is free nor exchange two names.
[[nodiscard]] bool refusesRenameFlags(const std::error_code& error);

// Removes `name` in the folder open at `directory` while it holds the file of `status` (the same
// st_dev and st_ino). A name that is gone, or holds another file, is left, and is no failure.
// Fails with the reason of the look or the removal, which then leaves the name.
[[nodiscard]] std::error_code removeWhileItHolds(int directory, const std::string& name,
                                                 const struct stat& status);

class HiddenFile {
 public:
  // Makes an unnamed file in the folder open at `directory` (O_TMPFILE) where the file system
  // makes one and /proc/self/fd can name it for a link. Where the file system refuses (FUSE,
  // NFS, an older kernel) or /proc is missing, creates ".<name>.<12 random hex digits>" there,
  // with O_EXCL, so that nothing already there is written through. `directory` must stay open
  // while the file lives. Fails with the reason of the call that failed, and then leaves no new
  // name.
  [[nodiscard]] static support::ErrorOr<HiddenFile> create(int directory, std::string_view name,
                                                           mode_t mode);

  HiddenFile(HiddenFile&& other) noexcept;
  HiddenFile& operator=(HiddenFile&&) = delete;
  HiddenFile(const HiddenFile&) = delete;
  HiddenFile& operator=(const HiddenFile&) = delete;
  // Removes the hidden name while it holds this file (discard), without a word.
  ~HiddenFile();

  // Open for writing until flushAndClose(); -1 after.
  [[nodiscard]] int fd() const { return file_.get(); }
  // The hidden name; empty while the file has none.
  [[nodiscard]] const std::string& name() const { return name_; }
  // The file's st_dev and st_ino, and the rest of its status as it was made.
  [[nodiscard]] const struct stat& status() const { return status_; }
  // A second descriptor of the file, open while the object lives, after flushAndClose() too. The
  // file is never opened again by a name that another program may change, and its st_dev and
  // st_ino identify it while the object lives.
  [[nodiscard]] int keptOpen() const { return keptOpen_.get(); }
  // Whether the hidden name still holds this file. A file that keeps another user's owner may
  // be moved by that user; one without a name cannot be.
  [[nodiscard]] support::ErrorOr<bool> stillNamed() const;

  // Puts what was written on disk and closes the file; the reason when either fails.
  [[nodiscard]] std::error_code flushAndClose();

  // Each of these takes `name`, in the same folder, for the file, and fails with the reason of the
  // call. rename() replaces whatever stands there. renameNoReplace() takes only a free name, and
  // fails with kNameChanged where it is taken: an unnamed file by its one link, and where the
  // file system refuses renameat2's flags, a second link takes it as atomically. exchange() swaps
  // the two names: the hidden name then holds what `name` held, and a second exchange swaps them
  // back. rename() and exchange() move the hidden name: an unnamed file needs nameHidden() first.
  // Gives an unnamed file its hidden name beside `name`, holding the signals first; nothing for
  // one that has it. The reason of the link where it fails.
  [[nodiscard]] std::error_code nameHidden(std::string_view name);

  [[nodiscard]] std::error_code rename(const std::string& name);
  [[nodiscard]] std::error_code renameNoReplace(const std::string& name);
  [[nodiscard]] std::error_code exchange(const std::string& name);

  // Removes the hidden name now, while it still holds this file; the reason where it cannot.
  [[nodiscard]] std::error_code discard();

 private:
  HiddenFile(std::optional<SignalsHeld> held, int directory, std::string name,
             support::Descriptor file, support::Descriptor keptOpen, const struct stat& status);

  // First, so that the signals come back only once the rest is gone; none while no name is made.
  std::optional<SignalsHeld> held_;
  int directory_;
  std::string name_;
  bool named_;  // whether the hidden name holds this file, as far as this run did
  support::Descriptor file_;
  support::Descriptor keptOpen_;
  struct stat status_;
};

}  // namespace text_file::internal

#endif  // TEXT_FILE_INTERNAL_HIDDEN_FILE_H
