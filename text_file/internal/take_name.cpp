#include "text_file/internal/take_name.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include "support/system_call.h"
#include "text_file/internal/signals.h"
#include "text_file/replace_error.h"

namespace text_file::internal {

namespace {

bool isThisUserOrRoot(uid_t user) { return user == geteuid() || user == 0; }

// Whether anyone but this user and root may rename or remove the entry of `target` in the folder
// of `folder`. Where the folder has an ACL, its group bits are the ACL's mask, which bounds every
// entry but the owner's: where they grant no write, no entry does. In a sticky folder only the
// file's owner, the folder's and root may change an entry. On FUSE the mode bits are not the
// kernel's to enforce, and say nothing.
support::ErrorOr<bool> othersMayChange(const Target& target, const struct stat& folder) {
  struct statfs system {};
  if (fstatfs(target.folder.get(), &system) != 0) {
    return support::lastError();
  }
  if (system.f_type == FUSE_SUPER_MAGIC || !isThisUserOrRoot(folder.st_uid)) {
    return true;
  }
  if ((folder.st_mode & (S_IWGRP | S_IWOTH)) == 0) {
    return false;
  }
  return (folder.st_mode & S_ISVTX) == 0 || target.kind != Target::Kind::kFile ||
         !isThisUserOrRoot(target.status.st_uid);
}

// Whether the name still leads where it did when it was found: still free, or still the very
// file that was opened.
support::ErrorOr<bool> stillAsFound(const Target& target) {
  if (target.kind == Target::Kind::kFile) {
    return entryHoldsFile(target.folder.get(), target.name, target.status);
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

// No error where the name may be taken now: it still leads where it did when it was found, the
// hidden name still holds the file, and no signal that ends the program waits. Else why not.
std::error_code readyToTake(const Target& target, const HiddenFile& file) {
  const support::ErrorOr<bool> unchanged = stillAsFound(target);
  const support::ErrorOr<bool> named = file.stillNamed();
  if (!unchanged || !named) {
    return !unchanged ? unchanged.error() : named.error();
  }
  if (!*unchanged || !*named) {
    return make_error_code(ReplaceError::kNameChanged);
  }
  return endingSignalWaits() ? make_error_code(ReplaceError::kStoppedBySignal) : std::error_code();
}

// The reason of a rename that `error` refused, where the folder's sticky bit is the reason.
std::error_code unlessSticky(const std::error_code& error, const struct stat& folder) {
  if (error == std::errc::operation_not_permitted && (folder.st_mode & S_ISVTX) != 0) {
    return make_error_code(ReplaceError::kStickyFolder);
  }
  return error;
}

// Renames the hidden file over the name, after the check: what is put under the name in between
// is replaced.
std::error_code renameAfterCheck(const Target& target, HiddenFile& file,
                                 const struct stat& folder) {
  if (const std::error_code notReady = readyToTake(target, file)) {
    return notReady;
  }
  return unlessSticky(file.rename(target.name), folder);
}

// The status of the entry `name` in `folder`, or the reason it cannot be looked at.
support::ErrorOr<struct stat> entryStatus(int folder, const std::string& name) {
  struct stat status {};
  if (fstatat(folder, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
    return support::lastError();
  }
  return status;
}

// Puts back what an exchange put under the two names, which then held `name` and `hidden`, and
// gives `why`. Where either changed once more in between, what came back is left where it is
// rather than removed unproven: kKeptChanging.
std::error_code exchangeBack(const Target& target, HiddenFile& file, const struct stat& name,
                             const struct stat& hidden, const std::error_code& why) {
  if (const std::error_code error = file.exchange(target.name)) {
    return error;
  }
  const int folder = target.folder.get();
  const support::ErrorOr<bool> nameBack = entryHoldsFile(folder, target.name, hidden);
  const support::ErrorOr<bool> hiddenBack = entryHoldsFile(folder, file.name(), name);
  return nameBack && *nameBack && hiddenBack && *hiddenBack
             ? why
             : make_error_code(ReplaceError::kKeptChanging);
}

// After an exchange: the name must hold the run's own file, and the hidden name the file that
// was opened and checked, which then goes; otherwise both go back.
std::error_code settleExchange(const Target& target, HiddenFile& file) {
  const int folder = target.folder.get();
  const support::ErrorOr<struct stat> name = entryStatus(folder, target.name);
  const support::ErrorOr<struct stat> hidden = entryStatus(folder, file.name());
  if (!name || !hidden) {
    // Nothing to put back for certain: the names are left as the exchange made them.
    return !name ? name.error() : hidden.error();
  }
  if (!sameFile(*name, file.status()) || !sameFile(*hidden, target.status)) {
    return exchangeBack(target, file, *name, *hidden, make_error_code(ReplaceError::kNameChanged));
  }
  if (unlinkat(folder, file.name().c_str(), 0) != 0 &&
      support::lastError() != std::errc::no_such_file_or_directory) {
    return make_error_code(ReplaceError::kEarlierFileLeft);
  }
  return {};
}

// Exchanges the hidden file with the file the name held when it was opened and checked, while
// the run holds the file's lock. Where the file system refuses the flag, the name is checked once
// more and renamed over, under the lock, so that only another program can come in between.
std::error_code exchangeUnderLock(const Target& target, HiddenFile& file,
                                  const struct stat& folder) {
  if (const std::error_code notReady = readyToTake(target, file)) {
    return notReady;
  }
  const std::error_code refused = file.exchange(target.name);
  if (!refused) {
    return settleExchange(target, file);
  }
  if (refused == std::errc::no_such_file_or_directory) {
    return make_error_code(ReplaceError::kNameChanged);
  }
  return refusesRenameFlags(refused) ? renameAfterCheck(target, file, folder)
                                     : unlessSticky(refused, folder);
}

// Takes the file's lock, waiting until `deadline`, exchanges under it, and lets it go: a lock
// that cannot be removed would hold up every later run, so that failure is reported too.
std::error_code lockAndExchange(const Target& target, HiddenFile& file, const struct stat& folder,
                                LockFile::Clock::time_point deadline) {
  support::ErrorOr<LockFile> lock = LockFile::take(target.folder.get(), target.name, deadline);
  if (!lock) {
    return lock.error();
  }
  const std::error_code error = exchangeUnderLock(target, file, folder);
  const std::error_code released = lock->release();
  return error ? error : released;
}

}  // namespace

std::error_code takeName(const Target& target, HiddenFile& file,
                         LockFile::Clock::time_point deadline) {
  struct stat folder {};
  if (fstat(target.folder.get(), &folder) != 0) {
    return support::lastError();
  }
  const support::ErrorOr<bool> shared = othersMayChange(target, folder);
  if (!shared) {
    return shared.error();
  }
  if (!*shared) {
    return renameAfterCheck(target, file, folder);
  }
  if (target.kind == Target::Kind::kNewName) {
    if (const std::error_code notReady = readyToTake(target, file)) {
      return notReady;
    }
    return file.renameNoReplace(target.name);
  }
  return lockAndExchange(target, file, folder, deadline);
}

}  // namespace text_file::internal
