#include "text_file/replace_error.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include "support/error_category.h"
#include "text_file/internal/hidden_file.h"

namespace text_file {

namespace {

const char* describe(ReplaceError error) {
  switch (error) {
    case ReplaceError::kNameChanged:
      return "File changed while it was replaced";
    case ReplaceError::kKeptChanging:
      return "File kept changing while it was replaced";
    case ReplaceError::kFolderTakesNoNewFile:
      return "Permission denied to create a new file in its folder";
    case ReplaceError::kStickyFolder:
      return "Another user's file in a sticky folder cannot be replaced; write elsewhere, or ask "
             "its owner to remove it";
    case ReplaceError::kAppendOnlyFolder:
      return "Operation not permitted in an append-only folder";
    case ReplaceError::kGroupNotKept:
      return "The file's group, which this user is not in, cannot be kept; write elsewhere, or ask "
             "its owner to remove it or to change its group";
    case ReplaceError::kImmutableFolder:
      return "Operation not permitted in an immutable folder";
    case ReplaceError::kLockHeld:
      return "File locked by another run for too long";
    case ReplaceError::kStoppedBySignal:
      return "Stopped by a signal before the file was replaced";
    case ReplaceError::kOtherThread:
      return "Used in another thread than the one that made the replacement";
    case ReplaceError::kEarlierFileLeft:
      return "New file in place, but the earlier one is left beside it under a hidden name";
    case ReplaceError::kLockLeft:
      return "New file in place, but its lock is left beside it";
    case ReplaceError::kEnded:
      return "Replacement already committed or discarded";
  }
  return "Unknown replacement error";
}

// The path of ".<name>.<suffix>" beside the file that `path` leads to, at the end of any links,
// as the user can reach it from where they ran the program: through the folder part of `path`
// where the file's folder is that folder or one below it, and else whole. The file is found
// without opening it: a report must neither make a file where the name has gone by now nor wait
// on a FIFO put there.
std::string besideTheFile(const char* path, std::string_view suffix) {
  const std::string_view given(path);
  const std::string folder(given.substr(0, given.rfind('/') + 1));
  const std::unique_ptr<char, decltype(&std::free)> file(realpath(path, nullptr), &std::free);
  const std::unique_ptr<char, decltype(&std::free)> from(
      realpath(folder.empty() ? "." : folder.c_str(), nullptr), &std::free);
  if (!file) {
    return folder + internal::hiddenName(given.substr(folder.size()), suffix);
  }
  const std::string_view whole(file.get());
  const std::size_t slash = whole.rfind('/');
  const std::string hidden = internal::hiddenName(whole.substr(slash + 1), suffix);
  const std::string_view where = whole.substr(0, slash + 1);
  const std::string start =
      from ? std::string(from.get()) + (from.get()[1] == '\0' ? "" : "/") : std::string();
  if (!from || where.substr(0, start.size()) != start) {
    return std::string(where) + hidden;
  }
  return folder + std::string(where.substr(start.size())) + hidden;
}

// Whether this user may remove the entry at `path`: anywhere but in a sticky folder, and there
// their own entry, any entry of a folder of theirs, or any as root.
bool mayRemove(const std::string& path) {
  const std::string folder = path.substr(0, path.rfind('/') + 1);
  struct stat entry {};
  struct stat in {};
  if (lstat(path.c_str(), &entry) != 0 || stat(folder.empty() ? "." : folder.c_str(), &in) != 0) {
    return true;
  }
  const uid_t user = geteuid();
  return (in.st_mode & S_ISVTX) == 0 || user == 0 || entry.st_uid == user || in.st_uid == user;
}

}  // namespace

const std::error_category& replaceCategory() {
  // One object serves the whole program, since std::error_code compares categories by address; it
  // is built on the first call.
  static const support::MessageCategory<ReplaceError> category("replace", describe);
  return category;
}

std::string reasonFor(const char* path, const WriteFailure& failure) {
  const std::error_code& error = failure.error;
  if (error == ReplaceError::kLockHeld) {
    const std::string lock = besideTheFile(path, "lock");
    return lock + " is held by another run; if none is under way, " +
           (mayRemove(lock) ? "remove it" : "the folder's owner or root may remove it");
  }
  if (error == ReplaceError::kLockLeft) {
    return "New file in place, but its lock is left beside it as " + besideTheFile(path, "lock") +
           "; remove it, or the next run waits for it and fails";
  }
  const std::string_view left = failure.earlierFileLeftAs;
  if (error == ReplaceError::kEarlierFileLeft && !left.empty()) {
    return "New file in place, but the earlier one is left beside it as " +
           besideTheFile(path, left.substr(left.rfind('.') + 1)) + "; remove it";
  }
  return error.message();
}

}  // namespace text_file
