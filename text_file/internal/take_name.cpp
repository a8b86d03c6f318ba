#include "text_file/internal/take_name.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "support/system_call.h"
#include "text_file/internal/signal_chain.h"
#include "text_file/replace_error.h"

namespace text_file::internal {

namespace {

// A file system that cannot take the name without replacing, or exchange two names.
bool refusesTheFlag(const std::error_code& error) {
  return error == std::errc::invalid_argument || error == std::errc::function_not_supported;
}

// Whether anyone but this user and root may change the names in the folder of `status`. Where
// the folder has an ACL, its group bits are the ACL's mask, which bounds every entry but the
// owner's: where they grant no write, no entry does.
bool othersMayWrite(const struct stat& status) {
  return (status.st_mode & (S_IWGRP | S_IWOTH)) != 0 ||
         (status.st_uid != geteuid() && status.st_uid != 0);
}

// Whether the name still leads where it did when it was found: still free, or still the very
// file that was opened.
support::ErrorOr<bool> stillAsFound(const Target& target) {
  if (target.kind == Target::Kind::kFile) {
    return holds(target.folder.get(), target.name, target.status);
  }
  struct stat there {};
  if (fstatat(target.folder.get(), target.name.c_str(), &there, AT_SYMLINK_NOFOLLOW) == 0) {
    return false;
  }
  const std::error_code error = support::lastError();
  if (error == std::errc::no_such_file_or_directory) {
    return true;
  }
  return error;
}

// No error while the name still leads where it did when it was found; else kNameChanged, or the
// reason the look failed.
std::error_code changedSinceFound(const Target& target) {
  const support::ErrorOr<bool> unchanged = stillAsFound(target);
  if (!unchanged) {
    return unchanged.error();
  }
  return *unchanged ? std::error_code() : make_error_code(ReplaceError::kNameChanged);
}

// Renames the hidden file over the name, after the caller's check: what is put under the name
// in between is replaced.
std::error_code renameAfterTheCheck(const Target& target, HiddenFile& file) {
  if (const std::error_code changed = changedSinceFound(target)) {
    return changed;
  }
  const int folder = target.folder.get();
  if (renameat(folder, file.name().c_str(), folder, target.name.c_str()) != 0) {
    return support::lastError();
  }
  file.tookTheName();
  return {};
}

// Takes a name that was free, which must still be.
std::error_code takeFreeName(const Target& target, HiddenFile& file) {
  const int folder = target.folder.get();
  const char* hidden = file.name().c_str();
  const char* name = target.name.c_str();
  if (renameat2(folder, hidden, folder, name, RENAME_NOREPLACE) != 0) {
    const std::error_code error = support::lastError();
    if (!refusesTheFlag(error)) {
      return error == std::errc::file_exists ? make_error_code(ReplaceError::kNameChanged) : error;
    }
    // A second link takes the name, as atomically, only while it is free.
    if (linkat(folder, hidden, folder, name, 0) != 0) {
      const std::error_code linkError = support::lastError();
      return linkError == std::errc::file_exists ? make_error_code(ReplaceError::kNameChanged)
                                                 : linkError;
    }
    // The hidden name goes now, or, where it cannot, when the file does.
    if (unlinkat(folder, hidden, 0) != 0) {
      return support::lastError();
    }
  }
  file.tookTheName();
  return {};
}

// Puts back what an exchange put under the two names. Where the name changed once more in
// between, what came back is left where it is, under the hidden name, rather than removed
// unproven.
std::error_code exchangeBack(int folder, HiddenFile& file, const char* name,
                             const std::error_code& why) {
  const char* hidden = file.name().c_str();
  if (renameat2(folder, hidden, folder, name, RENAME_EXCHANGE) != 0) {
    return support::lastError();
  }
  const support::ErrorOr<bool> back = file.stillNamed();
  if (!back || !*back) {
    return make_error_code(ReplaceError::kKeptChanging);
  }
  return why;
}

// What an exchange that the kernel refused with `error` leaves to do: kNameChanged where the
// name went, kStickyFolder where the folder's sticky bit refuses it; where the file system
// refuses the flags, the name is checked once more, right before the rename that cannot check
// it, and under the lock, so that only another program can come in between.
std::error_code afterARefusedExchange(const Target& target, HiddenFile& file,
                                      const struct stat& folderStatus,
                                      const std::error_code& error) {
  if (error == std::errc::no_such_file_or_directory) {
    return make_error_code(ReplaceError::kNameChanged);
  }
  if (error == std::errc::operation_not_permitted && (folderStatus.st_mode & S_ISVTX) != 0) {
    return make_error_code(ReplaceError::kStickyFolder);
  }
  return refusesTheFlag(error) ? renameAfterTheCheck(target, file) : error;
}

// What came out under the hidden name after an exchange goes where it is the file that was
// opened and checked; anything else goes back.
std::error_code removeWhatCameOut(const Target& target, HiddenFile& file) {
  const int folder = target.folder.get();
  const char* hidden = file.name().c_str();
  const char* name = target.name.c_str();
  const support::ErrorOr<bool> cameOut = holds(folder, hidden, target.status);
  if (!cameOut) {
    return exchangeBack(folder, file, name, cameOut.error());
  }
  if (!*cameOut) {
    return exchangeBack(folder, file, name, make_error_code(ReplaceError::kNameChanged));
  }
  if (unlinkat(folder, hidden, 0) != 0) {
    return exchangeBack(folder, file, name, support::lastError());
  }
  file.tookTheName();
  return {};
}

// Exchanges the hidden file with the file the name held when it was opened and checked, which
// it must still hold, while the run holds the file's lock; what comes out goes, or, if it is
// not that file, goes back.
std::error_code exchangeUnderTheLock(const Target& target, HiddenFile& file,
                                     const struct stat& folderStatus) {
  // Checked first, so that the exchange below goes back only where another program changed
  // the name in the instant between the two.
  if (const std::error_code changed = changedSinceFound(target)) {
    return changed;
  }
  // Held, so that a signal finds either the hidden file or nothing of this run's under the
  // hidden name, never the earlier file it cannot tell from another's.
  const SignalsHeld held;
  const int folder = target.folder.get();
  if (renameat2(folder, file.name().c_str(), folder, target.name.c_str(), RENAME_EXCHANGE) != 0) {
    return afterARefusedExchange(target, file, folderStatus, support::lastError());
  }
  return removeWhatCameOut(target, file);
}

// Takes the file's lock, waiting until `deadline`, exchanges under it, and lets it go: a lock
// that cannot be removed would hold up every later run, so that failure is reported too.
std::error_code exchangeForTheFile(const Target& target, HiddenFile& file,
                                   const struct stat& folderStatus,
                                   LockFile::Clock::time_point deadline) {
  support::ErrorOr<LockFile> lock = LockFile::take(target.folder.get(), target.name, deadline);
  if (!lock) {
    return lock.error();
  }
  const std::error_code error = exchangeUnderTheLock(target, file, folderStatus);
  const std::error_code released = lock->release();
  return error ? error : released;
}

}  // namespace

std::error_code takeTheName(const Target& target, HiddenFile& file,
                            LockFile::Clock::time_point deadline) {
  struct stat folder {};
  if (fstat(target.folder.get(), &folder) != 0) {
    return support::lastError();
  }
  if (!othersMayWrite(folder)) {
    return renameAfterTheCheck(target, file);
  }
  return target.kind == Target::Kind::kNewName ? takeFreeName(target, file)
                                               : exchangeForTheFile(target, file, folder, deadline);
}

}  // namespace text_file::internal
