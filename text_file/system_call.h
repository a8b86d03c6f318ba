// How the suite makes a system call that a signal may interrupt, and who owns a descriptor.
// Header-only, an interface target of its own, so that the reader of the choices file shares it
// with the output code without linking the latter.
#ifndef TEXT_FILE_SYSTEM_CALL_H
#define TEXT_FILE_SYSTEM_CALL_H

#include <fcntl.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <utility>

#include "text_file/error_or.h"

namespace text_file {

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

// The one owner of an open file descriptor: it is closed when the owner goes, unless close()
// has been asked first, whose result then tells whether what was written reached the file.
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

}  // namespace text_file

#endif  // TEXT_FILE_SYSTEM_CALL_H
