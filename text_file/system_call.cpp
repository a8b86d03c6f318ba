/*
 * Gives up a descriptor by close(), which reports failure, or reset(), which ignores it; both
 * leave fd_ at -1.
 */
#include "text_file/system_call.h"

#include <unistd.h>

namespace text_file {

std::error_code Descriptor::close() {
  const int fd = std::exchange(fd_, -1);
  return fd >= 0 && ::close(fd) != 0 ? lastError() : std::error_code();
}

void Descriptor::reset() {
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  }
}

}  // namespace text_file
