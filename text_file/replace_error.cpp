#include "text_file/replace_error.h"

#include <cstdlib>
#include <memory>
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
    case ReplaceError::kEarlierFileLeft:
      return "New file in place, but the earlier one is left beside it under a hidden name";
  }
  return "Unknown replacement error";
}

}  // namespace

const std::error_category& replaceCategory() {
  static const support::MessageCategory<ReplaceError> category("replace", describe);
  return category;
}

std::string reasonFor(const char* path, std::error_code error) {
  if (error != ReplaceError::kLockHeld && error != ReplaceError::kEarlierFileLeft) {
    return error.message();
  }
  // The name the file stands under, at the end of any links, found without opening it: a
  // report must neither make a file where the name is gone by now nor wait on a FIFO put there.
  const std::unique_ptr<char, decltype(&std::free)> resolved(realpath(path, nullptr), &std::free);
  const std::string_view whole = resolved ? resolved.get() : path;
  const std::string name(whole.substr(whole.rfind('/') + 1));
  if (error == ReplaceError::kLockHeld) {
    return internal::hiddenName(name, "lock") +
           " is held by another run; if none is under way, remove it";
  }
  return "New file in place, but the earlier one is left beside it as " +
         internal::hiddenName(name, "<12 hex digits>") + "; remove it";
}

}  // namespace text_file
