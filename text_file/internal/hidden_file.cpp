#include "text_file/internal/hidden_file.h"

#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

#include <climits>
#include <utility>

#include "support/digits.h"
#include "text_file/internal/signal_chain.h"
#include "text_file/replace_error.h"

namespace text_file::internal {

namespace {

// Random names are 48 bits; a clash with a name already there only costs another try.
constexpr int kNameAttempts = 16;

// ".<name>.<12 hex digits>" fits in NAME_MAX for every name: a long one is cut.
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
  std::string hidden = ".";
  hidden.append(name.substr(0, kHiddenBase)).append(1, '.');
  for (const unsigned char byte : random) {
    support::appendHex(hidden, byte);
  }
  return hidden;
}

}  // namespace

HiddenFile::HiddenFile(int directory, std::string name, support::Descriptor file,
                       support::Descriptor pin, const struct stat& status, ArmedName armed)
    : directory_(directory),
      name_(std::move(name)),
      file_(std::move(file)),
      pin_(std::move(pin)),
      device_(status.st_dev),
      inode_(status.st_ino),
      armed_(std::move(armed)) {}

HiddenFile::HiddenFile(HiddenFile&& other) noexcept
    : directory_(other.directory_),
      name_(std::exchange(other.name_, {})),
      file_(std::move(other.file_)),
      pin_(std::move(other.pin_)),
      device_(other.device_),
      inode_(other.inode_),
      armed_(std::move(other.armed_)) {}

support::ErrorOr<HiddenFile> HiddenFile::create(int directory, std::string_view name, mode_t mode) {
  for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
    support::ErrorOr<std::string> hidden = randomName(name);
    if (!hidden) {
      return hidden.error();
    }
    const SignalsHeld held(removeArmedNames);
    support::ErrorOr<support::Descriptor> created = support::openDescriptor(
        directory, hidden->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (!created) {
      if (created.error() == std::errc::file_exists) {
        continue;
      }
      return created.error();
    }
    struct stat status {};
    std::error_code error;
    const int pin = fcntl(created->get(), F_DUPFD_CLOEXEC, 0);
    support::Descriptor pinned(pin);
    if (pin < 0 || fstat(created->get(), &status) != 0) {
      error = support::lastError();
    } else if (support::ErrorOr<ArmedName> armed =
                   ArmedName::arm(directory, *hidden, status.st_dev, status.st_ino)) {
      return HiddenFile(directory, std::move(*hidden), std::move(*created), std::move(pinned),
                        status, std::move(*armed));
    } else {
      error = armed.error();
    }
    unlinkat(directory, hidden->c_str(), 0);
    return error;
  }
  return std::make_error_code(std::errc::file_exists);
}

HiddenFile::~HiddenFile() {
  file_ = support::Descriptor();
  if (!name_.empty()) {
    struct stat status {};
    if (fstatat(directory_, name_.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0 && is(status)) {
      unlinkat(directory_, name_.c_str(), 0);
    }
  }
}

std::error_code HiddenFile::flushAndClose() {
  if (fsync(file_.get()) != 0) {
    return support::lastError();
  }
  return file_.close();
}

support::ErrorOr<support::Descriptor> HiddenFile::reopen() const {
  support::ErrorOr<support::Descriptor> opened = support::openDescriptor(
      directory_, name_.c_str(), O_WRONLY | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC);
  if (!opened) {
    return opened.error();
  }
  struct stat status {};
  if (fstat(opened->get(), &status) != 0) {
    return support::lastError();
  }
  if (!is(status)) {
    return make_error_code(ReplaceError::kNameChanged);
  }
  return opened;
}

void HiddenFile::tookTheName() {
  armed_.disarm();
  name_.clear();
}

}  // namespace text_file::internal
