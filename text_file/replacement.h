// The replacement of one output file, owned by one object from the moment it is opened. Where
// the name leads to a regular file, the new content goes into a hidden file created beside that
// file, which takes its name only when commit() succeeds; until then the earlier file stands as
// it was, and the hidden file is removed when the object goes, whether by an early return or an
// exception, and when the program is stopped by SIGHUP, SIGINT, SIGQUIT or SIGTERM. Anything else
// that a name can lead to (a device, a FIFO, a pipe) is written in place.
#ifndef TEXT_FILE_REPLACEMENT_H
#define TEXT_FILE_REPLACEMENT_H

#include <fcntl.h>
#include <sys/stat.h>

#include <string>
#include <string_view>
#include <system_error>

#include "text_file/system_call.h"

namespace text_file {

class Replacement {
 public:
  Replacement() = default;
  Replacement(Replacement&& other) noexcept;
  Replacement& operator=(Replacement&& other) noexcept;
  Replacement(const Replacement&) = delete;
  Replacement& operator=(const Replacement&) = delete;
  // Discards a replacement that was not committed: the hidden file goes, the earlier file stays.
  ~Replacement();

  // Opens the output for `path` where an open for writing of that name by this user would, so
  // that the kernel alone decides which links are followed and what may be written: an existing
  // file the user may not write, or a link the kernel will not follow for them, is refused with
  // the kernel's reason. A regular file found there is replaced in its own directory, keeping
  // its owner, group, permission bits and access ACL; where only root could keep the owner, the
  // caller becomes it and the set-user-ID and set-group-ID bits are dropped, and where the group
  // cannot be kept the open fails with EPERM. No name yet gives a new file with 0666 less the
  // umask (or the directory's default ACL); a link that names nothing creates its target, as the
  // shell's `>` does. On failure nothing is left that was not there before.
  [[nodiscard]] std::error_code open(const char* path);

  // Writes all of `line`, going on after a short write or an interrupted one.
  [[nodiscard]] std::error_code write(std::string_view line);

  // Closes the output and puts the new file in place of the earlier one. After a failure the
  // hidden file is gone and the earlier file stands as it was.
  [[nodiscard]] std::error_code commit();

 private:
  [[nodiscard]] std::error_code lookUp(const char* path);
  [[nodiscard]] std::error_code locate(int file, const struct stat& status, std::string_view name);
  [[nodiscard]] std::error_code openDirectory(const std::string& path);
  [[nodiscard]] std::error_code createHidden(mode_t mode);
  [[nodiscard]] int directory() const { return directory_.valid() ? directory_.get() : AT_FDCWD; }
  void discard();

  Descriptor file_;       // what is written: the hidden file, or the object found, in place
  Descriptor directory_;  // the directory of the file replaced, unless it is the current one
  std::string target_;    // the name replaced in that directory
  std::string hidden_;    // the hidden file's name there; empty when writing in place
  // The file at target_ that this run created, through a link that named nothing, and removes
  // again unless committed.
  bool placeholder_ = false;
  dev_t placeholderDevice_ = 0;
  ino_t placeholderInode_ = 0;
};

}  // namespace text_file

#endif  // TEXT_FILE_REPLACEMENT_H
