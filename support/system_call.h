// How the suite makes a system call that a signal may interrupt, and who owns a descriptor.
// Header-only, so that the reader of the choices file, the output code and the command line
// share it without linking one another.
#ifndef SUPPORT_SYSTEM_CALL_H
#define SUPPORT_SYSTEM_CALL_H

#include <fcntl.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>
#include <system_error>
#include <utility>

#include "support/error_or.h"

namespace support {

// Returns the reason of the call that just failed. Read right after the call, as errno holds
// it only until the next one.
[[nodiscard]] inline std::error_code lastError() { return {errno, std::generic_category()}; }

// Makes `call` again for as long as a signal interrupts it. Returns its result, or the reason
// when that result is negative.
template <typename Call>
[[nodiscard]] auto uninterrupted(Call call) -> ErrorOr<decltype(call())> {
  for (;;) {
    const auto result = call();
    if (result >= 0) {
      return result;
    }
    const std::error_code error = lastError();
    if (error != std::errc::interrupted) {
      return error;
    }
  }
}

// The one owner of an open file descriptor. The descriptor is closed when its owner goes, unless
// close() came first; close() tells whether what was written reached the file.
class Descriptor {
 public:
  Descriptor() = default;
  explicit Descriptor(int fd) : fd_(fd) {}
  Descriptor(Descriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Descriptor& operator=(Descriptor&& other) noexcept {
    if (this != &other) {
      reset();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  ~Descriptor() { reset(); }

  // The descriptor, or -1 when none is held.
  [[nodiscard]] int get() const { return fd_; }
  [[nodiscard]] bool valid() const { return fd_ >= 0; }

  // Closes the descriptor now and returns the reason when that fails. It is never retried:
  // Linux has released the descriptor by the time close returns, even with an error.
  [[nodiscard]] std::error_code close() {
    const int fd = std::exchange(fd_, -1);
    return fd >= 0 && ::close(fd) != 0 ? lastError() : std::error_code();
  }

 private:
  // Closes without a word: for a descriptor whose writes, if any, no longer matter.
  void reset() {
    if (fd_ >= 0) {
      ::close(fd_);
      fd_ = -1;
    }
  }

  int fd_ = -1;
};

// Opens `path` as openat(2) does from `directory` (AT_FDCWD for the current one), again for as
// long as a signal interrupts it. Returns the descriptor, or the reason it could not be opened.
[[nodiscard]] inline ErrorOr<Descriptor> openDescriptor(int directory, const char* path, int flags,
                                                        mode_t mode = 0) {
  const ErrorOr<int> fd = uninterrupted(
      [directory, path, flags, mode] { return openat(directory, path, flags, mode); });
  if (!fd) {
    return fd.error();
  }
  return Descriptor(*fd);
}

// Writes all of `bytes` to `fd`, going on after a short write or an interrupted one. Returns
// the reason of the first write that fails.
[[nodiscard]] inline std::error_code writeAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ErrorOr<ssize_t> count =
        uninterrupted([fd, bytes] { return ::write(fd, bytes.data(), bytes.size()); });
    if (!count) {
      return count.error();
    }
    bytes.remove_prefix(static_cast<std::size_t>(*count));
  }
  return {};
}

}  // namespace support

#endif  // SUPPORT_SYSTEM_CALL_H
