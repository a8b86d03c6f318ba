#include "text_file/internal/take_name.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

#include "support/system_call.h"
#include "text_file/internal/armed_names.h"
#include "text_file/internal/signal_chain.h"
#include "text_file/replace_error.h"

namespace text_file::internal {

namespace {

// A file system that cannot take the name without replacing, or exchange two names.
bool refusesTheFlag(const std::error_code& error) {
  return error == std::errc::invalid_argument || error == std::errc::function_not_supported;
}

// How long a run waits, once, for the lock of the file it replaces, in tries a millisecond
// apart, before it goes on without it: anyone who may open the file may hold the lock as long as
// they like.
constexpr int kLockTries = 200;

// The runs of the suite take this advisory lock on the file they replace while they check the
// name, exchange it and check what came out, so that two runs at once, which both check that
// the name still holds that file, never exchange each other's files. It lasts microseconds.
// Without it, the checks still hold, but two exchanges at once could leave a file under a hidden
// name rather than remove it unproven.
class FileLock {
 public:
  // Waits for the lock only while `patient`, which a wait in vain clears for the later looks.
  FileLock(int file, bool& patient) : file_(file) {
    const int tries = patient ? kLockTries : 1;
    for (int attempt = 1;; ++attempt) {
      if (flock(file_, LOCK_EX | LOCK_NB) == 0) {
        held_ = true;
        return;
      }
      if ((errno != EWOULDBLOCK && errno != EINTR) || attempt == tries) {
        break;
      }
      const struct timespec pause = {0, 1000000};
      nanosleep(&pause, nullptr);
    }
    patient = patient && errno != EWOULDBLOCK;
  }
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  ~FileLock() {
    if (held_) {
      flock(file_, LOCK_UN);
    }
  }

 private:
  int file_;
  bool held_ = false;
};

// Renames the hidden file over the name, as a file system without the flags of renameat2
// allows, after the caller's check: what is put under the name in between is replaced.
std::error_code renameOver(int folder, HiddenFile& file, const char* name) {
  if (renameat(folder, file.name().c_str(), folder, name) != 0) {
    return support::lastError();
  }
  file.tookTheName();
  return {};
}

// Takes a name that was free, which must still be.
std::error_code takeFreeName(int folder, HiddenFile& file, const char* name) {
  if (renameat2(folder, file.name().c_str(), folder, name, RENAME_NOREPLACE) == 0) {
    file.tookTheName();
    return {};
  }
  const std::error_code error = support::lastError();
  if (error == std::errc::file_exists) {
    return make_error_code(ReplaceError::kNameChanged);
  }
  if (!refusesTheFlag(error)) {
    return error;
  }
  struct stat there {};
  if (fstatat(folder, name, &there, AT_SYMLINK_NOFOLLOW) == 0) {
    return make_error_code(ReplaceError::kNameChanged);
  }
  if (const std::error_code missing = support::lastError();
      missing != std::errc::no_such_file_or_directory) {
    return missing;
  }
  return renameOver(folder, file, name);
}

// Exchanges the hidden file with the file the name held when it was opened and checked, which
// it must still hold; what comes out goes, or, if it is not that file, goes back.
std::error_code exchangeForTheFile(const Target& target, HiddenFile& file, bool& patient) {
  const int folder = target.folder.get();
  const char* hidden = file.name().c_str();
  const char* name = target.name.c_str();
  const FileLock lock(target.file.get(), patient);
  // Checked first, so that the exchange below goes back only where another program changed
  // the name in the instant between the two.
  const support::ErrorOr<bool> unchanged = holds(folder, name, target.status);
  if (!unchanged || !*unchanged) {
    return unchanged ? make_error_code(ReplaceError::kNameChanged) : unchanged.error();
  }
  // Held, so that a signal finds either the hidden file or nothing of this run's under the
  // hidden name, never the earlier file it cannot tell from another's.
  const SignalsHeld held(removeArmedNames);
  if (renameat2(folder, hidden, folder, name, RENAME_EXCHANGE) != 0) {
    const std::error_code error = support::lastError();
    if (error == std::errc::no_such_file_or_directory) {
      return make_error_code(ReplaceError::kNameChanged);
    }
    struct stat folderStatus {};
    if (error == std::errc::operation_not_permitted && fstat(folder, &folderStatus) == 0 &&
        (folderStatus.st_mode & S_ISVTX) != 0) {
      return make_error_code(ReplaceError::kStickyFolder);
    }
    if (!refusesTheFlag(error)) {
      return error;
    }
    // Checked once more, right before the rename that cannot check it.
    const support::ErrorOr<bool> there = holds(folder, name, target.status);
    if (!there || !*there) {
      return there ? make_error_code(ReplaceError::kNameChanged) : there.error();
    }
    return renameOver(folder, file, name);
  }
  const support::ErrorOr<bool> cameOut = holds(folder, hidden, target.status);
  std::error_code error = make_error_code(ReplaceError::kNameChanged);
  if (!cameOut) {
    error = cameOut.error();
  } else if (*cameOut) {
    if (unlinkat(folder, hidden, 0) == 0) {
      file.tookTheName();
      return {};
    }
    error = support::lastError();
  }
  // Not the file that was checked, or one that cannot be removed: all goes back as it was.
  // Where the name changed once more in between, what came back is left where it is, under the
  // hidden name, rather than removed unproven.
  if (renameat2(folder, hidden, folder, name, RENAME_EXCHANGE) != 0) {
    return support::lastError();
  }
  struct stat back {};
  if (fstatat(folder, hidden, &back, AT_SYMLINK_NOFOLLOW) != 0 || !file.is(back)) {
    return make_error_code(ReplaceError::kKeptChanging);
  }
  return error;
}

}  // namespace

std::error_code takeTheName(const Target& target, HiddenFile& file, bool& patient) {
  return target.kind == Target::Kind::kNewName
             ? takeFreeName(target.folder.get(), file, target.name.c_str())
             : exchangeForTheFile(target, file, patient);
}

}  // namespace text_file::internal
