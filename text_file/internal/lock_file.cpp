#include "text_file/internal/lock_file.h"

#include <fcntl.h>

#include <algorithm>
#include <string>
#include <thread>

#include "text_file/internal/hidden_file.h"
#include "text_file/replace_error.h"

namespace text_file::internal {

namespace {

// A run holds the lock for the few calls of a check and an exchange; a run that waits looks
// again soon, then less often, so that a holder that a busy machine keeps from its CPU is not
// crowded out by the runs waiting for it.
constexpr std::chrono::milliseconds kFirstPause{1};
constexpr std::chrono::milliseconds kLongestPause{32};

}  // namespace

support::ErrorOr<LockFile> LockFile::take(int directory, std::string_view name,
                                          Clock::time_point deadline) {
  const std::string lock = hiddenName(name, "lock");
  std::chrono::milliseconds pause = kFirstPause;
  for (;;) {
    support::ErrorOr<ArmedFile> made = makeArmedFile(directory, lock, O_WRONLY | O_CLOEXEC, 0600);
    if (made) {
      return LockFile(std::move(*made));
    }
    if (made.error() != std::errc::file_exists) {
      return made.error();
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
