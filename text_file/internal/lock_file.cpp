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

support::ErrorOr<LockFile> LockFile::take(int directory, std::string_view name,
                                          Clock::time_point deadline) {
  const std::string lock = hiddenName(name, "lock");
  SignalsHeld held;  // before the lock exists, so that no signal leaves it behind
  std::minstd_rand random(static_cast<std::minstd_rand::result_type>(getpid()));
  for (int tries = 0;; ++tries) {
    support::ErrorOr<support::Descriptor> made = support::openDescriptor(
        directory, lock.c_str(), O_RDONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (made) {
      struct stat status {};
      if (fstat(made->get(), &status) != 0) {
        const std::error_code error = support::lastError();
        unlinkat(directory, lock.c_str(), 0);  // the failure to report is the one above
        return error;
      }
      return LockFile(std::move(held), directory, lock, std::move(*made), status);
    }
    if (made.error() != std::errc::file_exists) {
      return made.error();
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

std::error_code LockFile::release() {
  if (name_.empty()) {
    return {};
  }
  return removeWhileItHolds(directory_, std::exchange(name_, {}), status_);
}

}  // namespace text_file::internal
