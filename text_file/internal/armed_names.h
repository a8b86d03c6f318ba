// The files under way that a signal may have to remove at any moment: a small fixed table of
// names, each with the file it must still hold, so that the cleanup never removes a file that
// another took the name for. The table is the only global state of the replacement, and each
// entry belongs to the object that armed it, which disarms it when it goes.
#ifndef TEXT_FILE_INTERNAL_ARMED_NAMES_H
#define TEXT_FILE_INTERNAL_ARMED_NAMES_H

#include <sys/stat.h>
#include <sys/types.h>

#include <string>
#include <string_view>

#include "support/error_or.h"
#include "support/system_call.h"

namespace text_file::internal {

// How many files may be under way at once in one process.
inline constexpr int kArmedNames = 8;

// One armed entry: `name` in the folder open at `directory`, while it is the file of `device`
// and `inode`. The descriptor must stay open while the entry is armed.
class ArmedName {
 public:
  // Arms an entry, or fails with kTooManyUnderWay when every entry is taken, kNameTooLong for a
  // name longer than NAME_MAX and EINVAL for an empty one. Call it after installCleanup and
  // while the signals are held (SignalsHeld), as makeArmedFile does, so that no signal comes
  // between making the file and arming it.
  [[nodiscard]] static support::ErrorOr<ArmedName> arm(int directory, std::string_view name,
                                                       dev_t device, ino_t inode);

  ArmedName(ArmedName&& other) noexcept;
  ArmedName& operator=(ArmedName&& other) noexcept;
  ArmedName(const ArmedName&) = delete;
  ArmedName& operator=(const ArmedName&) = delete;
  ~ArmedName();

  // Stops the cleanup from touching the entry: the file has taken its name, or is removed.
  void disarm();
  // Removes the name while it still holds its file, as the cleanup would, and disarms it. Fails
  // with the reason of the look or the removal that failed, which leaves the name; a name that
  // is gone already, or holds another file now, is no failure.
  [[nodiscard]] std::error_code discard();

 private:
  explicit ArmedName(int slot) : slot_(slot) {}
  int slot_ = -1;
};

// Removes every armed name that still holds its file. Async-signal-safe: for a signal handler.
void removeArmedNames();

// A file that this run made, armed from the moment it was made.
struct ArmedFile {
  support::Descriptor file;
  struct stat status;
  ArmedName armed;
};

// Makes `name` in the folder open at `directory` with O_CREAT | O_EXCL and `flags`, so that
// nothing already there is opened, and arms it, with the signals held in between, so that no
// signal finds it made and not yet armed; the first call installs the cleanup that removes armed
// names (installCleanup). Fails with the reason of the call that failed, EEXIST when the name is
// taken, having left nothing.
[[nodiscard]] support::ErrorOr<ArmedFile> makeArmedFile(int directory, const std::string& name,
                                                        int flags, mode_t mode);

}  // namespace text_file::internal

#endif  // TEXT_FILE_INTERNAL_ARMED_NAMES_H
