#include "text_file/replacement.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <utility>

#include "support/system_call.h"
#include "text_file/internal/access.h"
#include "text_file/internal/armed_names.h"
#include "text_file/internal/signal_chain.h"
#include "text_file/replace_error.h"

namespace text_file {

namespace {

using internal::Target;

// How often the name is looked at again, when it changed, before the replacement starts over.
constexpr int kLooks = 16;

// A file system that cannot take the name without replacing, or exchange two names.
bool refusesTheFlag(const std::error_code& error) {
  return error == std::errc::invalid_argument || error == std::errc::function_not_supported;
}

bool sameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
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
    for (int attempt = 0; attempt < (patient ? kLockTries : 1); ++attempt) {
      if (flock(file_, LOCK_EX | LOCK_NB) == 0) {
        held_ = true;
        return;
      }
      if (errno != EWOULDBLOCK && errno != EINTR) {
        return;
      }
      const struct timespec pause = {0, 1000000};
      nanosleep(&pause, nullptr);
    }
    patient = false;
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

}  // namespace

support::ErrorOr<Replacement> Replacement::create(const char* path) {
  support::ErrorOr<Target> target = internal::findTarget(path);
  if (!target) {
    return target.error();
  }
  Replacement replacement(path, std::move(*target));
  Target& found = replacement.target_;
  if (found.kind == Target::Kind::kInPlace) {
    return replacement;
  }
  const bool replacing = found.kind == Target::Kind::kFile;
  support::ErrorOr<internal::HiddenFile> hidden =
      internal::HiddenFile::create(found.folder.get(), found.name, replacing ? 0600 : 0666);
  if (!hidden) {
    // `>` would write the file; only the replacement needs a new one beside it.
    return replacing && hidden.error() == std::errc::permission_denied
               ? make_error_code(ReplaceError::kFolderTakesNoNewFile)
               : hidden.error();
  }
  replacement.hidden_.emplace(std::move(*hidden));
  // The earlier file stays open until the replacement goes, so that no other file can take its
  // inode number while it is told from others by it.
  if (replacing) {
    if (const std::error_code error =
            internal::keepAccess(found.file.get(), found.status, replacement.hidden_->fd())) {
      return error;
    }
  }
  return replacement;
}

std::error_code Replacement::write(std::string_view line) {
  const int fd = hidden_ ? hidden_->fd() : target_.file.get();
  if (const std::error_code error = support::writeAll(fd, line)) {
    return error;
  }
  written_ += line.size();
  return {};
}

std::error_code Replacement::commit() {
  const std::error_code error = putInPlace();
  hidden_.reset();
  return error;
}

std::error_code Replacement::putInPlace() {
  if (!hidden_) {
    // A regular file written in place ends where the new content ends, as after `>`, and is
    // flushed like any other.
    struct stat now {};
    if (S_ISREG(target_.status.st_mode) &&
        ((fstat(target_.file.get(), &now) == 0 &&
          static_cast<std::uint64_t>(now.st_size) > written_ &&
          ftruncate(target_.file.get(), static_cast<off_t>(written_)) != 0) ||
         (fsync(target_.file.get()) != 0 && errno != EINVAL))) {
      return support::lastError();
    }
    return target_.file.close();
  }
  if (const std::error_code error = hidden_->flushAndClose()) {
    return error;
  }
  for (int look = 0; look < kLooks; ++look) {
    const std::error_code error = takeTheName();
    if (error != ReplaceError::kNameChanged) {
      return error ? error : flushFolder();
    }
    if (const std::error_code again = lookAgain()) {
      return again;
    }
  }
  return make_error_code(ReplaceError::kNameChanged);
}

// One try at putting the hidden file under the name, which must still lead where it did: a new
// name must still be free, and a replaced one must still hold the very file that was opened.
std::error_code Replacement::takeTheName() {
  const int folder = target_.folder.get();
  const char* hidden = hidden_->name().c_str();
  const char* name = target_.name.c_str();
  if (target_.kind == Target::Kind::kNewName) {
    if (renameat2(folder, hidden, folder, name, RENAME_NOREPLACE) == 0) {
      hidden_->tookTheName();
      return {};
    }
    const std::error_code error = support::lastError();
    if (error == std::errc::file_exists) {
      return make_error_code(ReplaceError::kNameChanged);
    }
    if (!refusesTheFlag(error)) {
      return error;
    }
    // Without the flag, the name is checked and then taken: something made under it in between
    // is replaced.
    struct stat there {};
    if (fstatat(folder, name, &there, AT_SYMLINK_NOFOLLOW) == 0) {
      return make_error_code(ReplaceError::kNameChanged);
    }
    if (const std::error_code missing = support::lastError();
        missing != std::errc::no_such_file_or_directory) {
      return missing;
    }
  } else {
    const FileLock lock(target_.file.get(), patient_);
    // Checked first, so that the exchange below goes back only where another program changed
    // the name in the instant between the two.
    const support::ErrorOr<bool> unchanged = internal::holds(folder, name, target_.status);
    if (!unchanged || !*unchanged) {
      return unchanged ? make_error_code(ReplaceError::kNameChanged) : unchanged.error();
    }
    // Held, so that a signal finds either the hidden file or nothing of this run's under the
    // hidden name, never the earlier file it cannot tell from another's.
    const internal::SignalsHeld held(internal::removeArmedNames);
    if (renameat2(folder, hidden, folder, name, RENAME_EXCHANGE) == 0) {
      const support::ErrorOr<bool> cameOut = internal::holds(folder, hidden, target_.status);
      std::error_code error = make_error_code(ReplaceError::kNameChanged);
      if (!cameOut) {
        error = cameOut.error();
      } else if (*cameOut) {
        if (unlinkat(folder, hidden, 0) == 0) {
          hidden_->tookTheName();
          return {};
        }
        error = support::lastError();
      }
      // Not the file that was checked, or one that cannot be removed: all goes back as it was.
      // Where the name changed once more in between, what came back is left where it is,
      // under the hidden name, rather than removed unproven.
      if (renameat2(folder, hidden, folder, name, RENAME_EXCHANGE) != 0) {
        return support::lastError();
      }
      struct stat back {};
      if (fstatat(folder, hidden, &back, AT_SYMLINK_NOFOLLOW) != 0 || !hidden_->is(back)) {
        return make_error_code(ReplaceError::kKeptChanging);
      }
      return error;
    }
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
    // Without the flag, the name is checked and then replaced: a file put under it in between
    // is replaced.
    const support::ErrorOr<bool> there = internal::holds(folder, name, target_.status);
    if (!there || !*there) {
      return there ? make_error_code(ReplaceError::kNameChanged) : there.error();
    }
  }
  if (renameat(folder, hidden, folder, name) != 0) {
    return support::lastError();
  }
  hidden_->tookTheName();
  return {};
}

// Finds where the name leads now. Where that is the same folder, the hidden file is made ready
// for it: for a regular file, it takes that file's access. Anywhere else, the whole replacement
// must start over, and kNameChanged says so.
std::error_code Replacement::lookAgain() {
  support::ErrorOr<Target> now = internal::findTarget(path_.c_str());
  if (!now) {
    return now.error();
  }
  struct stat before {};
  struct stat after {};
  if (now->kind == Target::Kind::kInPlace || fstat(target_.folder.get(), &before) != 0 ||
      fstat(now->folder.get(), &after) != 0 || !sameFile(before, after)) {
    return make_error_code(ReplaceError::kNameChanged);
  }
  if (now->kind == Target::Kind::kFile) {
    support::ErrorOr<support::Descriptor> file = hidden_->reopen();
    if (!file) {
      return file.error();
    }
    if (const std::error_code error =
            internal::keepAccess(now->file.get(), now->status, file->get())) {
      return error;
    }
    if (const std::error_code error = file->close()) {
      return error;
    }
  }
  // The folder stays the one the hidden file is in.
  target_.kind = now->kind;
  target_.file = std::move(now->file);
  target_.name = std::move(now->name);
  target_.status = now->status;
  return {};
}

// Puts the new name on disk: the folder's own flush where this user may open it for reading,
// and a flush of its whole file system where they may not.
std::error_code Replacement::flushFolder() const {
  if (!target_.readable) {
    // The file system that holds the folder, through the new file, which is on it.
    return syncfs(hidden_->pin()) == 0 ? std::error_code() : support::lastError();
  }
  if (fsync(target_.folder.get()) != 0) {
    const std::error_code error = support::lastError();
    // A file system that keeps no folders on disk has nothing to flush.
    return error == std::errc::invalid_argument ? std::error_code() : error;
  }
  return {};
}

}  // namespace text_file
