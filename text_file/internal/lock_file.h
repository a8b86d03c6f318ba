// The lock that runs of the suite take in a folder that others may write, while they check the
// name of the file they replace and exchange it. It is the entry ".<name>.lock" beside the file,
// made with O_CREAT | O_EXCL: one run at a time has it, and only those who may write the folder
// can make it. A flock of the file would not do, as anyone who may read the file can hold one. A
// run removes only the lock it made, and holds the signals while it exists. A lock that a SIGKILL
// left stays until someone removes it; the message of a run that waited for it in vain names it.
#ifndef TEXT_FILE_INTERNAL_LOCK_FILE_H
#define TEXT_FILE_INTERNAL_LOCK_FILE_H

#include <sys/stat.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <system_error>

#include "support/error_or.h"
#include "support/system_call.h"
#include "text_file/internal/signals.h"

namespace text_file::internal {

// The pause before try `tries` + 1 of a lock another run holds: 1 ms, doubled each try up to
// 32 ms, times a factor between 0.75 and 1.25 that `random` picks. The factor keeps runs that
// wait at once from all trying again at once. A run holds the lock for microseconds, and the
// growing pauses keep those that wait from crowding out a holder that a busy machine keeps from
// its CPU.
[[nodiscard]] std::chrono::microseconds lockPause(int tries, std::uint32_t random);

class LockFile {
 public:
  using Clock = std::chrono::steady_clock;

  // Takes the lock of `name`, a file of `owner`, in the folder open at `directory`. While another
  // run holds it, waits with lockPause's pauses until `deadline`. In a sticky folder, where only
  // the file's owner, the folder's owner and root may change the file's entry, a lock that
  // anyone else made is none: the object then holds no lock, and the run goes on without one.
  // Fails with kLockHeld when it is still held at the deadline, with kStoppedBySignal where a
  // signal that ends the program came while it waited, or with the reason of the call that
  // failed. A failure leaves no lock of this run's.
  [[nodiscard]] static support::ErrorOr<LockFile> take(int directory, std::string_view name,
                                                       uid_t owner, Clock::time_point deadline);

  LockFile(LockFile&& other) noexcept;
  LockFile& operator=(LockFile&&) = delete;
  LockFile(const LockFile&) = delete;
  LockFile& operator=(const LockFile&) = delete;
  // Lets the lock go where release() did not, without a word.
  ~LockFile();

  // Removes the lock, once, while its name holds this run's file (the same st_dev and st_ino);
  // nothing where the object holds none. Fails with the reason it could not, which leaves it.
  [[nodiscard]] std::error_code release();

 private:
  LockFile(SignalsHeld held, int directory, std::string name, support::Descriptor file,
           const struct stat& status);

  // The lock `name` that this run just made, open at `file`; where its status cannot be had,
  // that reason, and the lock goes.
  [[nodiscard]] static support::ErrorOr<LockFile> fromMade(SignalsHeld held, int directory,
                                                           const std::string& name,
                                                           support::Descriptor file);

  SignalsHeld held_;  // first, so that the signals come back only once the lock is gone
  int directory_;
  std::string name_;          // empty where it holds no lock: released, moved from or none taken
  support::Descriptor file_;  // open, so that st_dev and st_ino identify the lock while it lives
  struct stat status_;
};

}  // namespace text_file::internal

#endif  // TEXT_FILE_INTERNAL_LOCK_FILE_H
