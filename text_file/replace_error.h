// The reasons a replacement fails that are not one system call's: each says what a user needs to
// know in one line, after "cannot write <file>: ".
#ifndef TEXT_FILE_REPLACE_ERROR_H
#define TEXT_FILE_REPLACE_ERROR_H

#include <string>
#include <system_error>
#include <type_traits>
#include <utility>

namespace text_file {

enum class ReplaceError {
  // What the name leads to changed while the run looked at it or put the new file in place;
  // nothing was replaced, and the whole replacement may be made again.
  kNameChanged = 1,
  // The name changed every time it was looked at again.
  kKeptChanging,
  // The file may be written, but its folder takes no new file, which replacing it needs.
  kFolderTakesNoNewFile,
  // The file may be written, but it is another user's in a sticky folder of another user's: the
  // kernel lets only the file's owner, the folder's owner and root rename over it or remove it.
  kStickyFolder,
  // The folder is append-only: a file made there could never take the name or be removed.
  kAppendOnlyFolder,
  // The file may be written, but its group is one this user is not in, or one this user
  // namespace cannot name: the new file could not keep it, and would widen who may use it.
  kGroupNotKept,
  // The folder is immutable: no file can be made, replaced or removed in it.
  kImmutableFolder,
  // In a folder others may write, another run held the lock of the file, beside it, for longer
  // than a run waits; nothing was replaced.
  kLockHeld,
  // A signal that ends the program came before the file took its name; nothing was replaced,
  // and the signal ends the program once the replacement goes.
  kStoppedBySignal,
  // A write, commit or discard came from another thread than the one that made the replacement,
  // whose mask holds its signals; it touched nothing.
  kOtherThread,
  // The new file took the name, but the earlier one, which an exchange put under the hidden
  // name, could not be removed from there.
  kEarlierFileLeft,
  // The new file took the name, but the lock of runs at once could not be removed after.
  kLockLeft,
  // The replacement was committed or discarded already, and takes nothing more.
  kEnded,
};

[[nodiscard]] const std::error_category& replaceCategory();

// Why a write failed; a clear `error` once the whole file is in place. Where the new file took
// the name but the earlier one, which an exchange put under a hidden name, could not be removed
// from there (kEarlierFileLeft), `earlierFileLeftAs` is that name in the file's folder.
struct WriteFailure {
  // Implicit, so that a function returns a bare error as it is.
  WriteFailure(std::error_code error = {},  // NOLINT(google-explicit-constructor)
               std::string earlierFileLeftAs = {})
      : error(error), earlierFileLeftAs(std::move(earlierFileLeftAs)) {}

  explicit operator bool() const { return static_cast<bool>(error); }

  std::error_code error;
  std::string earlierFileLeftAs;
};

// The reason a write of `path` failed, as it stands after "cannot write <path>: ". It is the
// error's message, but for a reason that is a file beside the one written: the lock another run
// holds or this run left, or the earlier file left under its hidden name. It names that file so
// that the user can reach it from where they ran the program: through the folder part of `path`
// where the file's folder lies there, else by its whole path; for a lock, it says who may remove
// it.
[[nodiscard]] std::string reasonFor(const char* path, const WriteFailure& failure);

[[nodiscard]] inline std::error_code make_error_code(ReplaceError error) {
  return {static_cast<int>(error), replaceCategory()};
}

}  // namespace text_file

template <>
struct std::is_error_code_enum<text_file::ReplaceError> : std::true_type {};

#endif  // TEXT_FILE_REPLACE_ERROR_H
