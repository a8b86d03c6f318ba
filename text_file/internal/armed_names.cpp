#include "text_file/internal/armed_names.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <cstring>
#include <utility>

#include "support/system_call.h"
#include "text_file/internal/signal_chain.h"
#include "text_file/replace_error.h"

namespace text_file::internal {

namespace {

// A slot is kTaken while its fields are filled in; the cleanup acts on kArmed alone, so it passes
// over a half-written entry.
enum State : int { kFree, kTaken, kArmed };

struct Entry {
  std::atomic<int> state{kFree};
  int directory = -1;
  dev_t device = 0;
  ino_t inode = 0;
  char name[NAME_MAX + 1] = {};
};
static_assert(std::atomic<int>::is_always_lock_free, "read from a signal handler");

Entry entries[kArmedNames];

// No error where `error` only says that the name is gone.
std::error_code unlessGone(const std::error_code& error) {
  return error == std::errc::no_such_file_or_directory ? std::error_code() : error;
}

// Gives no error where the name is gone or holds another file, or else the reason of the call
// that failed; the cleanup has no use for it, discard reports it. Async-signal-safe, as the
// cleanup needs: it allocates nothing and takes no lock.
std::error_code removeWhileItHolds(const Entry& entry) {
  struct stat status {};
  if (fstatat(entry.directory, entry.name, &status, AT_SYMLINK_NOFOLLOW) != 0) {
    return unlessGone(support::lastError());
  }
  if (status.st_dev != entry.device || status.st_ino != entry.inode) {
    return {};
  }
  return unlinkat(entry.directory, entry.name, 0) == 0 ? std::error_code()
                                                       : unlessGone(support::lastError());
}

}  // namespace

support::ErrorOr<ArmedName> ArmedName::arm(int directory, std::string_view name, dev_t device,
                                           ino_t inode) {
  if (name.empty()) {
    return std::make_error_code(std::errc::invalid_argument);
  }
  if (name.size() > NAME_MAX) {
    return make_error_code(ReplaceError::kNameTooLong);
  }
  for (int slot = 0; slot < kArmedNames; ++slot) {
    Entry& entry = entries[slot];
    int expected = kFree;
    // The exchange lets just one thread claim a free slot.
    if (entry.state.compare_exchange_strong(expected, kTaken)) {
      entry.directory = directory;
      entry.device = device;
      entry.inode = inode;
      std::memcpy(entry.name, name.data(), name.size());
      entry.name[name.size()] = '\0';
      // Stored last, so that whoever sees kArmed also sees the complete fields.
      entry.state.store(kArmed);
      return ArmedName(slot);
    }
  }
  return make_error_code(ReplaceError::kTooManyUnderWay);
}

// A moved-from object holds -1, which makes its disarm do nothing, so the slot is not freed twice.
ArmedName::ArmedName(ArmedName&& other) noexcept : slot_(std::exchange(other.slot_, -1)) {}

ArmedName& ArmedName::operator=(ArmedName&& other) noexcept {
  if (this != &other) {
    disarm();
    slot_ = std::exchange(other.slot_, -1);
  }
  return *this;
}

ArmedName::~ArmedName() { disarm(); }

void ArmedName::disarm() {
  if (slot_ >= 0) {
    entries[std::exchange(slot_, -1)].state.store(kFree);
  }
}

std::error_code ArmedName::discard() {
  if (slot_ < 0) {
    return {};
  }
  const std::error_code error = removeWhileItHolds(entries[slot_]);
  disarm();
  return error;
}

void removeArmedNames() {
  for (const Entry& entry : entries) {
    if (entry.state.load() == kArmed) {
      static_cast<void>(removeWhileItHolds(entry));  // a signal's cleanup can only try
    }
  }
}

support::ErrorOr<ArmedFile> makeArmedFile(int directory, const std::string& name, int flags,
                                          mode_t mode) {
  const SignalsHeld held;
  // The first name armed brings the cleanup that removes it, installed while the signals are held.
  installCleanup(removeArmedNames);
  support::ErrorOr<support::Descriptor> made =
      support::openDescriptor(directory, name.c_str(), flags | O_CREAT | O_EXCL, mode);
  if (!made) {
    return made.error();
  }
  struct stat status {};
  if (fstat(made->get(), &status) != 0) {
    // Saved before unlinkat, which may change errno.
    const std::error_code error = support::lastError();
    unlinkat(directory, name.c_str(), 0);
    return error;
  }
  support::ErrorOr<ArmedName> armed = ArmedName::arm(directory, name, status.st_dev, status.st_ino);
  if (!armed) {
    unlinkat(directory, name.c_str(), 0);
    return armed.error();
  }
  return ArmedFile{std::move(*made), status, std::move(*armed)};
}

}  // namespace text_file::internal
