#include "text_file/output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace text_file {

int createOutput(const char* path) {
  int fd = -1;
  do {
    fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

bool writeLine(int fd, std::string_view line) {
  while (!line.empty()) {
    const ssize_t count = write(fd, line.data(), line.size());
    if (count < 0) {
      if (errno == EINTR) {
        continue;
      }
      return false;
    }
    line.remove_prefix(static_cast<std::size_t>(count));
  }
  return true;
}

bool finishOutput(int fd, bool written, const char* path) {
  int error = errno;
  // POSIX leaves the descriptor's state open after a failed close, and Linux has released it
  // by then, so the close is never retried.
  const bool closed = close(fd) == 0;
  if (written && closed) {
    return true;
  }
  if (written) {
    error = errno;
  }
  struct stat status {};
  if (lstat(path, &status) == 0 && S_ISREG(status.st_mode)) {
    unlink(path);
  }
  errno = error;
  return false;
}

}  // namespace text_file
