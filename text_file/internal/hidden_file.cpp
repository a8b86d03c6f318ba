#include "text_file/internal/hidden_file.h"

#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

#include <climits>
#include <utility>

#include "support/digits.h"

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

}  // namespace

std::string hiddenName(std::string_view name, std::string_view suffix) {
  std::string hidden = ".";
  hidden.append(name.substr(0, kHiddenBase)).append(1, '.').append(suffix);
  return hidden;
}

HiddenFile::HiddenFile(int directory, std::string name, ArmedFile made,
                       support::Descriptor keptOpen)
    : directory_(directory),
      name_(std::move(name)),
      file_(std::move(made.file)),
      keptOpen_(std::move(keptOpen)),
      status_(made.status),
      armed_(std::move(made.armed)) {}

HiddenFile::HiddenFile(HiddenFile&& other) noexcept
    : directory_(other.directory_),
      name_(std::exchange(other.name_, {})),
      file_(std::move(other.file_)),
      keptOpen_(std::move(other.keptOpen_)),
      status_(other.status_),
      armed_(std::move(other.armed_)) {}

support::ErrorOr<HiddenFile> HiddenFile::create(int directory, std::string_view name, mode_t mode) {
  for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
    support::ErrorOr<std::string> hidden = randomName(name);
    if (!hidden) {
      return hidden.error();
    }
    support::ErrorOr<ArmedFile> made =
        makeArmedFile(directory, *hidden, O_WRONLY | O_CLOEXEC, mode);
    if (!made && made.error() == std::errc::file_exists) {
      continue;
    }
    if (!made) {
      return made.error();
    }
    const int kept = fcntl(made->file.get(), F_DUPFD_CLOEXEC, 0);
    if (kept < 0) {
      const std::error_code error = support::lastError();
      static_cast<void>(made->armed.discard());  // the failure to report is the one above
      return error;
    }
    return HiddenFile(directory, std::move(*hidden), std::move(*made), support::Descriptor(kept));
  }
  return std::make_error_code(std::errc::file_exists);
}

HiddenFile::~HiddenFile() {
  file_ = support::Descriptor();
  // Where it cannot be removed, the run has failed already: the hidden file goes only when its
  // replacement did not take the name.
  static_cast<void>(armed_.discard());
}

support::ErrorOr<bool> HiddenFile::stillNamed() const { return holds(directory_, name_, status_); }

std::error_code HiddenFile::flushAndClose() {
  if (fsync(file_.get()) != 0) {
    return support::lastError();
  }
  return file_.close();
}

void HiddenFile::tookTheName() {
  armed_.disarm();
  name_.clear();
}

}  // namespace text_file::internal
