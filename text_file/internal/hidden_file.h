// The new content of a file on its way: a file that this run created exclusively, under a random
// hidden name beside the name it is to take, and that is removed, by its owner's destructor or by
// a signal that stops the program, unless it took the name.
#ifndef TEXT_FILE_INTERNAL_HIDDEN_FILE_H
#define TEXT_FILE_INTERNAL_HIDDEN_FILE_H

#include <sys/stat.h>
#include <sys/types.h>

#include <string>
#include <string_view>
#include <system_error>

#include "support/error_or.h"
#include "support/system_call.h"
#include "text_file/internal/armed_names.h"
#include "text_file/internal/target.h"

namespace text_file::internal {

// ".<name>.<suffix>": a name beside `name` that a listing does not show, with `name` cut so that
// it fits NAME_MAX for any suffix of up to 12 characters; with a longer suffix, it may not fit,
// and arming it (ArmedName::arm) fails with kNameTooLong.
[[nodiscard]] std::string hiddenName(std::string_view name, std::string_view suffix);

class HiddenFile {
 public:
  // Creates ".<name>.<12 random hex digits>" in the folder open at `directory`, which must stay
  // open while the file lives. O_EXCL, so that nothing already there is written through. Fails
  // with the reason of the call that failed.
  [[nodiscard]] static support::ErrorOr<HiddenFile> create(int directory, std::string_view name,
                                                           mode_t mode);

  HiddenFile(HiddenFile&& other) noexcept;
  HiddenFile& operator=(HiddenFile&&) = delete;
  HiddenFile(const HiddenFile&) = delete;
  HiddenFile& operator=(const HiddenFile&) = delete;
  // Removes the hidden name, while it still holds this file, unless the file took its name.
  ~HiddenFile();

  // Open for writing until flushAndClose(); -1 after.
  [[nodiscard]] int fd() const { return file_.get(); }
  [[nodiscard]] const std::string& name() const { return name_; }
  // A descriptor of the file that is kept open while the object lives, after flushAndClose() too,
  // through which its access is changed and its file system flushed: the file is never opened
  // again by a name that another program may change.
  [[nodiscard]] int keptOpen() const { return keptOpen_.get(); }
  // Whether the hidden name still holds this very file, the same device and inode as when it was
  // made, which the descriptor kept open keeps from being given to another file: a file that
  // keeps another user's owner may be moved by that user.
  [[nodiscard]] support::ErrorOr<bool> stillNamed() const;

  // Removes the hidden name now, while it still holds this file, which the destructor would do
  // without a word; the reason where it cannot, which leaves the name.
  [[nodiscard]] std::error_code discard() { return armed_.discard(); }

  // Puts what was written on disk and closes the file; the reason when either fails.
  [[nodiscard]] std::error_code flushAndClose();
  // The file took its name: nothing is left to remove.
  void tookTheName();

 private:
  HiddenFile(int directory, std::string name, ArmedFile made, support::Descriptor keptOpen);

  int directory_;
  std::string name_;  // empty once the file took its name
  support::Descriptor file_;
  // Held open until the object goes, so that no other file can take the file's inode number
  // while this one is told from others by it.
  support::Descriptor keptOpen_;
  struct stat status_;  // as it was made
  ArmedName armed_;
};

}  // namespace text_file::internal

#endif  // TEXT_FILE_INTERNAL_HIDDEN_FILE_H
