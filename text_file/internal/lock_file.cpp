#include "text_file/internal/lock_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <random>
#include <utility>

#include "text_file/internal/hidden_file.h"
#include "text_file/replace_error.h"

namespace text_file::internal {

namespace {

constexpr std::chrono::microseconds kFirstPause{1000};
constexpr int kDoublings = 5;  // up to 32 ms

// Whether `lock`, in the folder open at `directory` beside a file of `owner`, was made in a sticky
// folder by one who may not change the file's entry there: anyone but the file's owner, the
// folder's owner and root. Such a lock is none, lest it hold up those who may; elsewhere anyone
// who may make the lock may change the entry. False where nothing stands there by now.
support::ErrorOr<bool> plantedByOneWhoMayNot(int directory, const std::string& lock, uid_t owner) {
  struct stat folder {};
  struct stat status {};
  if (fstat(directory, &folder) != 0) {
    return support::lastError();
  }
  if ((folder.st_mode & S_ISVTX) == 0) {
    return false;
  }
  if (fstatat(directory, lock.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
    const std::error_code error = support::lastError();
    return error == std::errc::no_such_file_or_directory ? support::ErrorOr<bool>(false)
                                                         : support::ErrorOr<bool>(error);
  }
  return status.st_uid != owner && status.st_uid != folder.st_uid && status.st_uid != 0;
}

}  // namespace

std::chrono::microseconds lockPause(int tries, std::uint32_t random) {
  const std::chrono::microseconds pause = kFirstPause * (1 << std::clamp(tries, 0, kDoublings));
  return pause * (750 + random % 500) / 1000;
}

LockFile::LockFile(SignalsHeld held, int directory, std::string name, support::Descriptor file,
                   const struct stat& status)
    : held_(std::move(held)),
      directory_(directory),
      name_(std::move(name)),
      file_(std::move(file)),
      status_(status) {}

LockFile::LockFile(LockFile&& other) noexcept
    : held_(std::move(other.held_)),
      directory_(other.directory_),
      name_(std::exchange(other.name_, {})),
      file_(std::move(other.file_)),
      status_(other.status_) {}

LockFile::~LockFile() { static_cast<void>(release()); }

support::ErrorOr<LockFile> LockFile::take(int directory, std::string_view name, uid_t owner,
                                          Clock::time_point deadline) {
  const std::string lock = hiddenName(name, "lock");
  SignalsHeld held;  // before the lock exists, so that no signal leaves it behind
  std::minstd_rand random(static_cast<std::minstd_rand::result_type>(getpid()));
  for (int tries = 0;; ++tries) {
    support::ErrorOr<support::Descriptor> made = support::openDescriptor(
        directory, lock.c_str(), O_RDONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (made) {
      return LockFile::fromMade(std::move(held), directory, lock, std::move(*made));
    }
    if (made.error() != std::errc::file_exists) {
      return made.error();
    }
    const support::ErrorOr<bool> planted = plantedByOneWhoMayNot(directory, lock, owner);
    if (!planted) {
      return planted.error();
    }
    if (*planted) {
      return LockFile(std::move(held), directory, {}, {}, {});  // holds no lock
    }
    const Clock::time_point now = Clock::now();
    if (now >= deadline) {
      return make_error_code(ReplaceError::kLockHeld);
    }
    const Clock::duration pause = std::min<Clock::duration>(
        lockPause(tries, static_cast<std::uint32_t>(random())), deadline - now);
    if (pauseUnlessEnding(pause)) {
      return make_error_code(ReplaceError::kStoppedBySignal);
    }
  }
}

support::ErrorOr<LockFile> LockFile::fromMade(SignalsHeld held, int directory,
                                              const std::string& name, support::Descriptor file) {
  struct stat status {};
  if (fstat(file.get(), &status) != 0) {
    const std::error_code error = support::lastError();
    unlinkat(directory, name.c_str(), 0);  // the failure to report is the one above
    return error;
  }
  return LockFile(std::move(held), directory, name, std::move(file), status);
}

std::error_code LockFile::release() {
  if (name_.empty()) {
    return {};
  }
  return removeWhileItHolds(directory_, std::exchange(name_, {}), status_);
}

}  // namespace text_file::internal
