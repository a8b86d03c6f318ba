#include "text_file/internal/lock_file.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <thread>

#include "support/system_call.h"
#include "text_file/internal/hidden_file.h"
#include "text_file/internal/signal_chain.h"
#include "text_file/replace_error.h"

namespace text_file::internal {

namespace {

// A run holds the lock for the few calls of a check and an exchange; a run that waits looks
// again soon, then less often, so that a holder that a busy machine keeps from its CPU is not
// crowded out by the runs waiting for it.
constexpr std::chrono::milliseconds kFirstPause{1};
constexpr std::chrono::milliseconds kLongestPause{32};

// Whether `error` says that this file system keeps no flocks.
bool meansNoFlock(const std::error_code& error) {
  return error == std::errc::operation_not_supported ||
         error == std::errc::function_not_supported || error == std::errc::invalid_argument;
}

// Whether a flock of a file, taken through one of its names, holds off a flock through another,
// on the file system of the file open at `fd`: so on the local file systems below. A FUSE file
// system such as bindfs may give each name a file of its own in the kernel, whose flocks never
// meet; on those, and any other, a lock's flock tells nothing.
bool flocksFollowTheFile(int fd) {
  struct statfs system {};
  if (fstatfs(fd, &system) != 0) {
    return false;
  }
  switch (system.f_type) {
    case EXT4_SUPER_MAGIC:  // ext2 and ext3 too
    case XFS_SUPER_MAGIC:
    case BTRFS_SUPER_MAGIC:
    case F2FS_SUPER_MAGIC:
    case TMPFS_MAGIC:
    case OVERLAYFS_SUPER_MAGIC:
      return true;
    default:
      return false;
  }
}

// Whether the lock `lock` in the folder open at `directory` was left by a run that ended
// without letting it go, as only a SIGKILL ends one: a run holds a flock of its lock from before
// the lock has its name until after it has none, so a lock whose flock anyone may take is
// abandoned, while the name still holds it, where flocks follow the file. Gives the lock, open
// and flocked, so that no other run takes it for abandoned at once, or an invalid descriptor
// where the lock is held, gone, not a lock of the suite's, cannot be opened by this user, or is
// on a file system where its flock tells nothing.
support::Descriptor abandoned(int directory, const std::string& lock) {
  support::ErrorOr<support::Descriptor> opened = support::openDescriptor(
      directory, lock.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  struct stat status {};
  if (!opened || fstat(opened->get(), &status) != 0 || !S_ISREG(status.st_mode) ||
      !flocksFollowTheFile(opened->get()) || flock(opened->get(), LOCK_EX | LOCK_NB) != 0) {
    return {};
  }
  const support::ErrorOr<bool> named = holds(directory, lock, status);
  return named && *named ? std::move(*opened) : support::Descriptor();
}

}  // namespace

// A lock on its way to its name: a file made under a hidden name of its own,
// ".<name>.lock.<random>", and a descriptor of it that holds its flock.
struct LockFile::Unnamed {
  HiddenFile file;
  support::Descriptor held;
  struct stat status {};
};

support::ErrorOr<LockFile::Unnamed> LockFile::makeUnnamed(int directory, const std::string& lock) {
  // Readable by those who may read the folder, so that they, too, can tell one left by a run
  // that was killed.
  support::ErrorOr<HiddenFile> file =
      HiddenFile::create(directory, std::string_view(lock).substr(1), 0644);
  if (!file) {
    return file.error();
  }
  support::Descriptor held(fcntl(file->keptOpen(), F_DUPFD_CLOEXEC, 0));
  if (!held.valid()) {
    return support::lastError();
  }
  Unnamed made{std::move(*file), std::move(held)};
  if (fstat(made.held.get(), &made.status) != 0) {
    return support::lastError();
  }
  if (flock(made.held.get(), LOCK_EX | LOCK_NB) != 0) {
    // Where no flock can be held, the lock works all the same, but one left by a SIGKILL
    // cannot be told from one held.
    if (const std::error_code error = support::lastError(); !meansNoFlock(error)) {
      return error;
    }
  }
  return made;
}

support::ErrorOr<LockFile> LockFile::named(int directory, const std::string& lock, Unnamed& made) {
  // The name and its arming come together, so that a signal finds the lock armed if named.
  const SignalsHeld signals;
  if (linkat(directory, made.file.name().c_str(), directory, lock.c_str(), 0) != 0) {
    return support::lastError();
  }
  support::ErrorOr<ArmedName> armed =
      ArmedName::arm(directory, lock, made.status.st_dev, made.status.st_ino);
  if (!armed) {
    unlinkat(directory, lock.c_str(), 0);
    return armed.error();
  }
  LockFile taken(ArmedFile{std::move(made.held), made.status, std::move(*armed)});
  // Where the name it was made under cannot go, the lock goes with `taken`.
  if (const std::error_code error = made.file.discard()) {
    return error;
  }
  return taken;
}

support::ErrorOr<LockFile> LockFile::take(int directory, std::string_view name,
                                          Clock::time_point deadline) {
  const std::string lock = hiddenName(name, "lock");
  // Made once, and given the lock's name as soon as it is free.
  support::ErrorOr<Unnamed> made = makeUnnamed(directory, lock);
  if (!made) {
    return made.error();
  }
  std::chrono::milliseconds pause = kFirstPause;
  for (;;) {
    support::ErrorOr<LockFile> taken = named(directory, lock, *made);
    if (taken || taken.error() != std::errc::file_exists) {
      return taken;
    }
    // An abandoned lock goes, while this run holds its flock, and the lock is tried again after
    // the pause; a lock another run holds is waited for. Either way the pauses and the deadline
    // hold, whatever keeps putting an entry under the lock's name.
    if (const support::Descriptor left = abandoned(directory, lock); left.valid()) {
      static_cast<void>(unlinkat(directory, lock.c_str(), 0));  // or another run removed it
    }
    const Clock::time_point now = Clock::now();
    if (now >= deadline) {
      return make_error_code(ReplaceError::kLockHeld);
    }
    std::this_thread::sleep_for(std::min<Clock::duration>(pause, deadline - now));
    pause = std::min(pause * 2, kLongestPause);
  }
}

}  // namespace text_file::internal
