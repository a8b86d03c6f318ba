/*
 * Turns a ReplaceError into the text a user reads, and supplies the category, built with describe,
 * that std::error_code needs to carry such a reason beside the system's own.
 */
#include "text_file/replace_error.h"

#include "support/error_category.h"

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
      return "Operation not permitted on another user's file in a sticky folder";
    case ReplaceError::kAppendOnlyFolder:
      return "Operation not permitted in an append-only folder";
    case ReplaceError::kGroupNotKept:
      return "Operation not permitted to keep the file's group";
    case ReplaceError::kImmutableFolder:
      return "Operation not permitted in an immutable folder";
    case ReplaceError::kLockHeld:
      return "File locked by another run for too long";
    case ReplaceError::kTooManyUnderWay:
      return "Too many files under way at once in one run";
    case ReplaceError::kNameTooLong:
      return "File name too long for a hidden file beside it";
  }
  // Reached only by a number that is no enumerator, such as 0, since they start at 1.
  return "Unknown replacement error";
}

}  // namespace

const std::error_category& replaceCategory() {
  // One object serves the whole program, since std::error_code compares categories by address; it
  // is built on the first call.
  static const support::MessageCategory<ReplaceError> category("replace", describe);
  return category;
}

}  // namespace text_file
