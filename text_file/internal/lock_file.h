// The lock that runs of the suite hold, in a folder that others may write, while they check the
// name of the file they replace and exchange it: the entry ".<name>.lock" beside it, which a run
// takes only while it is free, which only those who may write the folder can make, and which is
// removed when the lock goes, by its owner or by a signal that stops the program. Unlike a flock
// of the file, which anyone who may read the file can hold, no reader can take it away from the
// runs. The run flocks its lock too, from before the lock has its name until after it has none:
// a lock that a SIGKILL left behind is then one whose flock is free, and the next run removes it.
#ifndef TEXT_FILE_INTERNAL_LOCK_FILE_H
#define TEXT_FILE_INTERNAL_LOCK_FILE_H

#include <chrono>
#include <string>
#include <string_view>
#include <system_error>

#include "support/error_or.h"
#include "text_file/internal/armed_names.h"

namespace text_file::internal {

class LockFile {
 public:
  using Clock = std::chrono::steady_clock;

  // Takes the lock of `name` in the folder open at `directory`, waiting for another run to let
  // it go, with pauses that grow, until `deadline`, and removing one that a run left as it was
  // killed. Fails with kLockHeld when it is still held then, having made nothing, or with the
  // reason of the call that failed.
  [[nodiscard]] static support::ErrorOr<LockFile> take(int directory, std::string_view name,
                                                       Clock::time_point deadline);

  LockFile(LockFile&&) noexcept = default;
  LockFile& operator=(LockFile&&) = delete;
  LockFile(const LockFile&) = delete;
  LockFile& operator=(const LockFile&) = delete;
  // Lets the lock go: its entry is removed while it still holds this run's file. Fails with the
  // reason the entry could not be removed, which leaves it, until a later run that can tell it
  // abandoned removes it.
  [[nodiscard]] std::error_code release() { return made_.armed.discard(); }
  // Lets the lock go where release did not, as after a failure, which is the one reported.
  ~LockFile() { static_cast<void>(release()); }

 private:
  explicit LockFile(ArmedFile made) : made_(std::move(made)) {}

  struct Unnamed;
  // Makes the lock `lock` under a hidden name of its own, flocked, or fails with the reason.
  [[nodiscard]] static support::ErrorOr<Unnamed> makeUnnamed(int directory,
                                                             const std::string& lock);
  // Gives `made` the name `lock`, or fails with EEXIST where the lock is taken, leaving `made`
  // to try again.
  [[nodiscard]] static support::ErrorOr<LockFile> named(int directory, const std::string& lock,
                                                        Unnamed& made);

  // Its descriptor stays open, and flocked, so that its inode number tells it from others and
  // no other run takes it for abandoned; it is closed only once the name is gone.
  ArmedFile made_;
};

}  // namespace text_file::internal

#endif  // TEXT_FILE_INTERNAL_LOCK_FILE_H
