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

// How a name is taken, which depends on who besides the file's owner, the folder's owner and
// root may change the entry.
enum class Way {
  kTakeWhileFree,      // a new name, which is never taken over what came there first
  kRenameAfterCheck,   // a file whose entry nobody else may rename or remove
  kExchangeUnderLock,  // a file whose entry others may rename or remove
};

// The way for `target` in the folder of status `folder`, from the folder's mode alone, so that
// every run on the name takes it alike, whoever runs it and from whatever user namespace: two
// runs that took it in different ways could undo each other. A new name is taken only while it is
// free, everywhere. Where the folder has an ACL, its group bits are the ACL's mask, which bounds
// every entry but the owner's: where they grant no write, no entry does. In a sticky folder only
// the file's owner, the folder's and root may change an entry. On FUSE (`fuse`) the mode bits are
// not the kernel's to enforce, and say nothing.
Way wayFor(const Target& target, const struct stat& folder, bool fuse) {
  if (target.kind != Target::Kind::kFile) {
    return Way::kTakeWhileFree;
  }
  const bool othersMayRename =
      (folder.st_mode & (S_IWGRP | S_IWOTH)) != 0 && (folder.st_mode & S_ISVTX) == 0;
  return fuse || othersMayRename ? Way::kExchangeUnderLock : Way::kRenameAfterCheck;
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

// Renames the hidden file over the name, after the check, which looks at the hidden name too:
// what is put under the name in between is replaced.
std::error_code renameAfterCheck(const Target& target, HiddenFile& file,
                                 const struct stat& folder) {
  if (const std::error_code unnamed = file.nameHidden(target.name)) {
    return unnamed;
  }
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

// Undoes an exchange, after which the name held the file of status `name`: the exchange back
// puts that file under the name again, and the run looks again. Where another file took the name
// in between, the exchange back took that one out: it goes back under the name, and nothing more
// is moved (kKeptChanging).
std::error_code exchangeBack(const Target& target, HiddenFile& file, const struct stat& name) {
  if (const std::error_code error = file.exchange(target.name)) {
    return error;
  }
  const support::ErrorOr<bool> back = entryHoldsFile(target.folder.get(), file.name(), name);
  if (!back) {
    return back.error();
  }
  if (*back) {
    return make_error_code(ReplaceError::kNameChanged);
  }
  if (const std::error_code error = file.exchange(target.name)) {
    return error;
  }
  return make_error_code(ReplaceError::kKeptChanging);
}

// After an exchange: the name must hold the run's own file, and the hidden name the file that was
// opened and checked, which then goes. Otherwise the exchange is undone, but where runs that take
// no lock may rename over the name (`unlockedRuns`): there another file under the name may be the
// file of a run that took it after this one, and nothing is ever put back over it. Where the
// names cannot be looked at, or what came out is not the checked file, that is left under the
// hidden name.
std::error_code settleExchange(const Target& target, HiddenFile& file, bool unlockedRuns) {
  const int folder = target.folder.get();
  const support::ErrorOr<struct stat> name = entryStatus(folder, target.name);
  const support::ErrorOr<struct stat> hidden = entryStatus(folder, file.name());
  if (!name || !hidden) {
    return make_error_code(ReplaceError::kEarlierFileLeft);
  }
  const bool checkedOut = sameFile(*hidden, target.status);
  if (!unlockedRuns && (!checkedOut || !sameFile(*name, file.status()))) {
    return exchangeBack(target, file, *name);
  }
  if (!checkedOut || (unlinkat(folder, file.name().c_str(), 0) != 0 &&
                      support::lastError() != std::errc::no_such_file_or_directory)) {
    return make_error_code(ReplaceError::kEarlierFileLeft);
  }
  return {};
}

// Exchanges the hidden file with the file the name held when it was opened and checked, while
// the run holds the file's lock. Where the file system refuses the flag, the name is checked once
// more and renamed over, under the lock, so that only another program can come in between.
std::error_code exchangeUnderLock(const Target& target, HiddenFile& file, const struct stat& folder,
                                  bool unlockedRuns) {
  if (const std::error_code unnamed = file.nameHidden(target.name)) {
    return unnamed;
  }
  if (const std::error_code notReady = readyToTake(target, file)) {
    return notReady;
  }
  const std::error_code refused = file.exchange(target.name);
  if (!refused) {
    return settleExchange(target, file, unlockedRuns);
  }
  if (refused == std::errc::no_such_file_or_directory) {
    return make_error_code(ReplaceError::kNameChanged);
  }
  return refusesRenameFlags(refused) ? renameAfterCheck(target, file, folder)
                                     : unlessSticky(refused, folder);
}

// Takes the file's lock, waiting until `deadline`, exchanges under it, and lets it go. A lock
// that cannot be removed would hold up every later run: where the file is in place all the
// same, kLockLeft says so.
std::error_code lockAndExchange(const Target& target, HiddenFile& file, const struct stat& folder,
                                bool unlockedRuns, LockFile::Clock::time_point deadline) {
  support::ErrorOr<LockFile> lock =
      LockFile::take(target.folder.get(), target.name, target.status.st_uid, deadline);
  if (!lock) {
    return lock.error();
  }
  const std::error_code error = exchangeUnderLock(target, file, folder, unlockedRuns);
  if (lock->release() && !error) {
    return make_error_code(ReplaceError::kLockLeft);
  }
  return error;
}

}  // namespace

std::error_code takeName(const Target& target, HiddenFile& file,
                         LockFile::Clock::time_point deadline) {
  struct stat folder {};
  if (fstat(target.folder.get(), &folder) != 0) {
    return support::lastError();
  }
  struct statfs system {};
  if (fstatfs(target.folder.get(), &system) != 0) {
    return support::lastError();
  }
  const bool fuse = system.f_type == FUSE_SUPER_MAGIC;
  switch (wayFor(target, folder, fuse)) {
    case Way::kTakeWhileFree:
      if (const std::error_code notReady = readyToTake(target, file)) {
        return notReady;
      }
      return file.renameNoReplace(target.name);
    case Way::kRenameAfterCheck:
      return renameAfterCheck(target, file, folder);
    case Way::kExchangeUnderLock:
      break;
  }
  // The same folder through another mount, where its mode bits do hold, takes one rename.
  return lockAndExchange(target, file, folder, fuse, deadline);
}

}  // namespace text_file::internal
