#include "text_file/internal/hidden_file.h"

#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

#include <climits>
#include <optional>
#include <string>
#include <utility>

#include "support/digits.h"
#include "text_file/internal/target.h"
#include "text_file/replace_error.h"

namespace text_file::internal {

namespace {

// Random names are 48 bits; a clash with a name already there only costs another try.
constexpr int kNameAttempts = 16;

// ".<name>.<12 characters>" fits in NAME_MAX for every name: a long one is cut.
constexpr std::size_t kHiddenBase = NAME_MAX - 14;

support::ErrorOr<std::string> randomName(std::string_view name) {
  unsigned char random[6];
  const support::ErrorOr<ssize_t> count =
      support::uninterrupted([&random] { return getrandom(random, sizeof random, 0); });
  if (!count) {
    return count.error();
  }
  if (*count != static_cast<ssize_t>(sizeof random)) {
    return std::make_error_code(std::errc::io_error);
  }
  std::string digits;
  for (const unsigned char byte : random) {
    support::appendHex(digits, byte);
  }
  return hiddenName(name, digits);
}

// Makes ".<name>.<random>" with `make`, which gives EEXIST where that name is taken, and then
// tries another, up to kNameAttempts in all. Gives the name made, or the reason none was.
template <typename Make>
support::ErrorOr<std::string> makeRandomName(std::string_view name, const Make& make) {
  for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
    support::ErrorOr<std::string> hidden = randomName(name);
    if (!hidden) {
      return hidden.error();
    }
    const std::error_code error = make(*hidden);
    if (error == std::errc::file_exists) {
      continue;
    }
    if (error) {
      return error;
    }
    return hidden;
  }
  return std::make_error_code(std::errc::file_exists);
}

std::error_code unlessGone(const std::error_code& error) {
  return error == std::errc::no_such_file_or_directory ? std::error_code() : error;
}

// The path through which the kernel names the file open at `fd`.
std::string procPath(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

// Whether `error`, from an open with O_TMPFILE, says that the file system makes no unnamed file:
// EOPNOTSUPP (FUSE, NFS), EISDIR (a kernel without O_TMPFILE, which takes it for the folder's own
// open) or EINVAL.
bool refusesUnnamedFiles(const std::error_code& error) {
  return error == std::errc::operation_not_supported || error == std::errc::is_a_directory ||
         error == std::errc::invalid_argument;
}

// Links the unnamed file open at `fd` as `name` in the folder open at `directory`; a name taken
// is never replaced (EEXIST).
std::error_code linkUnnamed(int fd, int directory, const std::string& name) {
  return linkat(AT_FDCWD, procPath(fd).c_str(), directory, name.c_str(), AT_SYMLINK_FOLLOW) == 0
             ? std::error_code()
             : support::lastError();
}

}  // namespace

bool refusesRenameFlags(const std::error_code& error) {
  return error == std::errc::invalid_argument || error == std::errc::function_not_supported;
}

std::string hiddenName(std::string_view name, std::string_view suffix) {
  std::string hidden = ".";
  // With a NAME_MAX of 255, a 300-byte name is cut to 241, and 1 + 241 + 1 + 12 is 255.
  hidden.append(name.substr(0, kHiddenBase)).append(1, '.').append(suffix);
  return hidden;
}

std::error_code removeWhileItHolds(int directory, const std::string& name,
                                   const struct stat& status) {
  const support::ErrorOr<bool> held = entryHoldsFile(directory, name, status);
  if (!held || !*held) {
    return held.error();
  }
  return unlinkat(directory, name.c_str(), 0) == 0 ? std::error_code()
                                                   : unlessGone(support::lastError());
}

HiddenFile::HiddenFile(std::optional<SignalsHeld> held, int directory, std::string name,
                       support::Descriptor file, support::Descriptor keptOpen,
                       const struct stat& status)
    : held_(std::move(held)),
      directory_(directory),
      name_(std::move(name)),
      named_(!name_.empty()),
      file_(std::move(file)),
      keptOpen_(std::move(keptOpen)),
      status_(status) {}

HiddenFile::HiddenFile(HiddenFile&& other) noexcept
    : held_(std::move(other.held_)),
      directory_(other.directory_),
      name_(std::move(other.name_)),
      named_(std::exchange(other.named_, false)),
      file_(std::move(other.file_)),
      keptOpen_(std::move(other.keptOpen_)),
      status_(other.status_) {}

support::ErrorOr<HiddenFile> HiddenFile::create(int directory, std::string_view name, mode_t mode) {
  support::ErrorOr<support::Descriptor> made =
      support::openDescriptor(directory, ".", O_WRONLY | O_TMPFILE | O_CLOEXEC, mode);
  if (!made && !refusesUnnamedFiles(made.error())) {
    return made.error();
  }
  struct stat status {};
  std::optional<SignalsHeld> held;
  support::ErrorOr<std::string> hidden = std::string();
  if (!made || stat(procPath(made->get()).c_str(), &status) != 0) {
    // Before the name exists, so that no signal ends the run between its making and its removal.
    held.emplace();
    hidden = makeRandomName(name, [&](const std::string& candidate) {
      made = support::openDescriptor(directory, candidate.c_str(),
                                     O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
      return made.error();
    });
    if (!hidden) {
      return hidden.error();
    }
  }
  support::Descriptor kept(fcntl(made->get(), F_DUPFD_CLOEXEC, 0));
  if (!kept.valid() || fstat(made->get(), &status) != 0) {
    const std::error_code error = support::lastError();
    if (!hidden->empty()) {
      unlinkat(directory, hidden->c_str(), 0);  // the failure to report is the one above
    }
    return error;
  }
  return HiddenFile(std::move(held), directory, std::move(*hidden), std::move(*made),
                    std::move(kept), status);
}

HiddenFile::~HiddenFile() {
  // Where it cannot be removed, the run has failed already.
  static_cast<void>(discard());
}

support::ErrorOr<bool> HiddenFile::stillNamed() const {
  if (name_.empty()) {
    return true;
  }
  return entryHoldsFile(directory_, name_, status_);
}

std::error_code HiddenFile::nameHidden(std::string_view name) {
  if (!name_.empty()) {
    return {};
  }
  // Before the name exists, as for a file made under it.
  held_.emplace();
  support::ErrorOr<std::string> hidden = makeRandomName(name, [this](const std::string& candidate) {
    return linkUnnamed(keptOpen_.get(), directory_, candidate);
  });
  if (!hidden) {
    return hidden.error();
  }
  name_ = std::move(*hidden);
  named_ = true;
  return {};
}

std::error_code HiddenFile::flushAndClose() {
  // A failed flush returns with file_ still open; the destructor then closes it.
  if (fsync(file_.get()) != 0) {
    return support::lastError();
  }
  return file_.close();
}

std::error_code HiddenFile::rename(const std::string& name) {
  if (renameat(directory_, name_.c_str(), directory_, name.c_str()) != 0) {
    return support::lastError();
  }
  named_ = false;
  return {};
}

std::error_code HiddenFile::renameNoReplace(const std::string& name) {
  if (name_.empty()) {
    const std::error_code error = linkUnnamed(keptOpen_.get(), directory_, name);
    return error == std::errc::file_exists ? make_error_code(ReplaceError::kNameChanged) : error;
  }
  const char* hidden = name_.c_str();
  if (renameat2(directory_, hidden, directory_, name.c_str(), RENAME_NOREPLACE) != 0) {
    const std::error_code error = support::lastError();
    if (!refusesRenameFlags(error)) {
      return error == std::errc::file_exists ? make_error_code(ReplaceError::kNameChanged) : error;
    }
    if (linkat(directory_, hidden, directory_, name.c_str(), 0) != 0) {
      const std::error_code linkError = support::lastError();
      return linkError == std::errc::file_exists ? make_error_code(ReplaceError::kNameChanged)
                                                 : linkError;
    }
    // The file has its name; the hidden one goes now, or, where it cannot, when the object does.
    if (unlinkat(directory_, hidden, 0) != 0) {
      return support::lastError();
    }
  }
  named_ = false;
  return {};
}

std::error_code HiddenFile::exchange(const std::string& name) {
  if (renameat2(directory_, name_.c_str(), directory_, name.c_str(), RENAME_EXCHANGE) != 0) {
    return support::lastError();
  }
  named_ = !named_;
  return {};
}

std::error_code HiddenFile::discard() {
  if (!named_ || name_.empty()) {
    return {};
  }
  const std::error_code error = removeWhileItHolds(directory_, name_, status_);
  named_ = static_cast<bool>(error);
  return error;
}

}  // namespace text_file::internal
