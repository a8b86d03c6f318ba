#include "text_file/replacement.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "support/system_call.h"
#include "text_file/internal/access.h"
#include "text_file/internal/hidden_file.h"
#include "text_file/internal/signals.h"
#include "text_file/internal/take_name.h"
#include "text_file/internal/target.h"
#include "text_file/replace_error.h"

namespace text_file {

namespace {

using internal::Target;

// Puts what was written to `fd` on disk. A file that keeps nothing on disk, as a kernel setting
// or a folder of a file system that keeps no folders there, has nothing to flush: EINVAL.
std::error_code flush(int fd) {
  if (fsync(fd) != 0) {
    const std::error_code error = support::lastError();
    return error == std::errc::invalid_argument ? std::error_code() : error;
  }
  return {};
}

// Ends the regular file open at `fd`, written in place, where the new content of `written`
// bytes ends, as after `>`, and flushes it like any other.
std::error_code cutAndFlush(int fd, std::uint64_t written) {
  struct stat now {};
  if (fstat(fd, &now) != 0) {
    return support::lastError();
  }
  if (static_cast<std::uint64_t>(now.st_size) > written &&
      ftruncate(fd, static_cast<off_t>(written)) != 0) {
    return support::lastError();
  }
  return flush(fd);
}

// Closes the file of `target`, written in place with `written` bytes; a regular one is first
// cut and flushed (cutAndFlush).
std::error_code closeInPlace(Target& target, std::uint64_t written) {
  if (S_ISREG(target.status.st_mode)) {
    if (const std::error_code error = cutAndFlush(target.earlier.get(), written)) {
      return error;
    }
  }
  return target.earlier.close();
}

// Whether the folders open at `a` and `b` are one folder.
support::ErrorOr<bool> sameFolder(int a, int b) {
  struct stat first {};
  struct stat second {};
  if (fstat(a, &first) != 0 || fstat(b, &second) != 0) {
    return support::lastError();
  }
  return internal::sameFile(first, second);
}

}  // namespace

class Replacement::State {
 public:
  [[nodiscard]] static support::ErrorOr<State> create(const char* path,
                                                      Clock::time_point lockDeadline,
                                                      OpenWaits waits, int looks);
  [[nodiscard]] std::error_code write(std::string_view line);
  [[nodiscard]] std::error_code commit();
  [[nodiscard]] std::error_code discard();
  [[nodiscard]] int looksLeft() const { return looksLeft_; }
  [[nodiscard]] const std::string& earlierFileLeftAs() const { return earlierFileLeftAs_; }

 private:
  State(std::string path, internal::Target target, Clock::time_point lockDeadline, int looksLeft)
      : path_(std::move(path)),
        target_(std::move(target)),
        lockDeadline_(lockDeadline),
        looksLeft_(looksLeft) {}

  [[nodiscard]] std::error_code putInPlace();
  [[nodiscard]] std::error_code lookAgain();
  [[nodiscard]] std::error_code takeAccessOf(const internal::Target& now);
  [[nodiscard]] std::error_code flushFolder() const;

  // No error while the replacement may still be written, committed or discarded; kEnded once it
  // was committed, whether that succeeded or not, or discarded.
  [[nodiscard]] std::error_code endIfOpen();
  [[nodiscard]] bool inPlace() const { return target_.kind == Target::Kind::kInPlace; }

  std::string path_;
  internal::Target target_;                     // declared first: the hidden file uses its folder
  std::optional<internal::HiddenFile> hidden_;  // none when written in place, or once ended
  Clock::time_point lockDeadline_;
  int looksLeft_;
  std::uint64_t written_ = 0;
  bool ended_ = false;
  std::string earlierFileLeftAs_;
};

Replacement::Replacement(std::unique_ptr<State> state)
    : state_(std::move(state)), thread_(internal::thisThread()) {}
Replacement::Replacement(Replacement&& other) noexcept = default;

Replacement::~Replacement() {
  if (state_ && thread_ != internal::thisThread()) {
    // The signals it may hold are its thread's, which no other thread can let go.
    std::fputs("text_file: a replacement ended in another thread than the one that made it\n",
               stderr);
    std::abort();
  }
}

support::ErrorOr<Replacement> Replacement::create(const char* path, Clock::time_point lockDeadline,
                                                  OpenWaits waits, int looks) {
  if (looks < 1) {
    return std::make_error_code(std::errc::invalid_argument);
  }
  support::ErrorOr<State> state = State::create(path, lockDeadline, waits, looks);
  if (!state) {
    return state.error();
  }
  return Replacement(std::make_unique<State>(std::move(*state)));
}

std::error_code Replacement::write(std::string_view line) {
  if (thread_ != internal::thisThread()) {
    return make_error_code(ReplaceError::kOtherThread);
  }
  return state_->write(line);
}

std::error_code Replacement::commit() {
  if (thread_ != internal::thisThread()) {
    return make_error_code(ReplaceError::kOtherThread);
  }
  return state_->commit();
}

std::error_code Replacement::discard() {
  if (thread_ != internal::thisThread()) {
    return make_error_code(ReplaceError::kOtherThread);
  }
  return state_->discard();
}

int Replacement::looksLeft() const { return state_->looksLeft(); }

const std::string& Replacement::earlierFileLeftAs() const { return state_->earlierFileLeftAs(); }

support::ErrorOr<Replacement::State> Replacement::State::create(const char* path,
                                                                Clock::time_point lockDeadline,
                                                                OpenWaits waits, int looks) {
  support::ErrorOr<Target> target = internal::findTarget(path, waits == OpenWaits::kAsTheShell);
  if (!target) {
    return target.error();
  }
  State replacement(path, std::move(*target), lockDeadline, looks - 1);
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
  // The earlier file stays open until the replacement goes, so that its st_dev and st_ino keep
  // identifying it.
  if (replacing) {
    if (const std::error_code error =
            internal::keepAccess(found.earlier.get(), found.status, replacement.hidden_->fd())) {
      return error;
    }
  }
  return replacement;
}

std::error_code Replacement::State::endIfOpen() {
  if (ended_) {
    return make_error_code(ReplaceError::kEnded);
  }
  ended_ = true;
  return {};
}

std::error_code Replacement::State::write(std::string_view line) {
  if (ended_) {
    return make_error_code(ReplaceError::kEnded);
  }
  const int fd = inPlace() ? target_.earlier.get() : hidden_->fd();
  if (const std::error_code error = support::writeAll(fd, line)) {
    return error;
  }
  written_ += line.size();
  return {};
}

std::error_code Replacement::State::commit() {
  if (const std::error_code ended = endIfOpen()) {
    return ended;
  }
  const std::error_code error = putInPlace();
  if (error == ReplaceError::kEarlierFileLeft) {
    earlierFileLeftAs_ = hidden_->name();
  }
  hidden_.reset();
  return error;
}

std::error_code Replacement::State::discard() {
  if (const std::error_code ended = endIfOpen()) {
    return ended;
  }
  if (inPlace()) {
    return target_.earlier.close();
  }
  const std::error_code error = hidden_->discard();
  hidden_.reset();
  return error;
}

std::error_code Replacement::State::putInPlace() {
  if (inPlace()) {
    return closeInPlace(target_, written_);
  }
  if (const std::error_code error = hidden_->flushAndClose()) {
    return error;
  }
  for (;;) {
    const std::error_code error = internal::takeName(target_, *hidden_, lockDeadline_);
    if (!error || error == ReplaceError::kEarlierFileLeft || error == ReplaceError::kLockLeft) {
      const std::error_code flushed = flushFolder();
      return error ? error : flushed;
    }
    if (error != ReplaceError::kNameChanged || looksLeft_ == 0) {
      return error;
    }
    // A hidden file that keeps another user's owner may be moved by that user, and another
    // put in its place: the whole replacement starts over with a new one.
    const support::ErrorOr<bool> named = hidden_->stillNamed();
    if (!named || !*named) {
      return named ? make_error_code(ReplaceError::kNameChanged) : named.error();
    }
    --looksLeft_;
    if (const std::error_code again = lookAgain()) {
      return again;
    }
  }
}

// Finds where the name leads now. Where that is the same folder, the hidden file is made ready
// for it: for a regular file, it takes that file's access (takeAccessOf). Anywhere else the
// whole replacement must start over: kNameChanged.
std::error_code Replacement::State::lookAgain() {
  support::ErrorOr<Target> now = internal::findTarget(path_.c_str(), false);
  if (!now) {
    return now.error();
  }
  if (now->kind == Target::Kind::kInPlace) {
    return make_error_code(ReplaceError::kNameChanged);
  }
  const support::ErrorOr<bool> sameOne = sameFolder(target_.folder.get(), now->folder.get());
  if (!sameOne || !*sameOne) {
    return sameOne ? make_error_code(ReplaceError::kNameChanged) : sameOne.error();
  }
  if (now->kind == Target::Kind::kFile) {
    if (const std::error_code error = takeAccessOf(*now)) {
      return error;
    }
  }
  // The folder stays the one the hidden file is in.
  target_.kind = now->kind;
  target_.earlier = std::move(now->earlier);
  target_.name = std::move(now->name);
  target_.status = now->status;
  return {};
}

// Gives the hidden file the access of the file `now` names, through the descriptor the run holds,
// and flushes it again. A file that another run has just put there most often has that access
// already, and then needs neither. Otherwise a run slower than those beside it would spend a
// flush on every look, and find the name changed again after each.
std::error_code Replacement::State::takeAccessOf(const Target& now) {
  const int fd = hidden_->keptOpen();
  const support::ErrorOr<bool> same = internal::hasAccessOf(now.earlier.get(), now.status, fd);
  if (!same || *same) {
    return same.error();
  }
  if (const std::error_code error = internal::keepAccess(now.earlier.get(), now.status, fd)) {
    return error;
  }
  return fsync(fd) == 0 ? std::error_code() : support::lastError();
}

// Puts the new name on disk: the folder's own flush where this user may open it for reading,
// and a flush of its whole file system where they may not.
std::error_code Replacement::State::flushFolder() const {
  if (!target_.readable) {
    // The file system that holds the folder, through the new file, which is on it.
    return syncfs(hidden_->keptOpen()) == 0 ? std::error_code() : support::lastError();
  }
  return flush(target_.folder.get());
}

}  // namespace text_file
