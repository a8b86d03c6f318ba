#include "text_file/output_file.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>

#include "text_file/system_call.h"

namespace text_file {

namespace {

// The kernel's own limit on the links followed in one lookup.
constexpr int kMaxLinks = 40;

// Random names are 48 bits; a clash with a name already there only costs another try.
constexpr int kNameAttempts = 16;

// The folder part of `path` with its final slash, or nothing for a name in the current folder.
std::string folderOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// Follows `path` through symbolic links to the name that is not one. `exists` tells whether
// something stands there; `status` then describes it.
std::error_code resolveLinks(std::string& path, struct stat& status, bool& exists) {
  for (int links = 0;; ++links) {
    if (lstat(path.c_str(), &status) != 0) {
      exists = false;
      const std::error_code error = lastError();
      return error == std::errc::no_such_file_or_directory ? std::error_code() : error;
    }
    if (!S_ISLNK(status.st_mode)) {
      exists = true;
      return {};
    }
    if (links == kMaxLinks) {
      return std::make_error_code(std::errc::too_many_symbolic_link_levels);
    }
    char link[PATH_MAX];
    const ssize_t length = readlink(path.c_str(), link, sizeof link);
    if (length < 0) {
      return lastError();
    }
    if (static_cast<std::size_t>(length) == sizeof link) {
      return std::make_error_code(std::errc::filename_too_long);
    }
    const std::string_view target(link, static_cast<std::size_t>(length));
    if (!target.empty() && target.front() == '/') {
      path = target;
    } else {
      path = folderOf(path).append(target);
    }
  }
}

// Creates, exclusively, a hidden file of an unpredictable name beside `target`, so that no
// file or link already there can be written through.
std::error_code createHidden(const std::string& target, mode_t mode, Output& output) {
  const std::string prefix = folderOf(target);
  for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
    unsigned char random[6];
    std::error_code error;
    const ssize_t count =
        uninterrupted([&random] { return getrandom(random, sizeof random, 0); }, error);
    if (error) {
      return error;
    }
    if (count != static_cast<ssize_t>(sizeof random)) {
      return std::make_error_code(std::errc::resource_unavailable_try_again);
    }
    std::string name = prefix + '.' + target.substr(prefix.size()) + '.';
    for (const unsigned char byte : random) {
      name += "0123456789abcdef"[byte >> 4];
      name += "0123456789abcdef"[byte & 15];
    }
    const int fd = uninterrupted(
        [&name, mode] { return open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode); },
        error);
    if (!error) {
      output.fd = fd;
      output.temporary = std::move(name);
      return {};
    }
    if (error != std::errc::file_exists) {
      return error;
    }
  }
  return std::make_error_code(std::errc::file_exists);
}

}  // namespace

std::error_code openOutput(const char* path, Output& output) {
  std::string target = path;
  struct stat status {};
  bool exists = false;
  if (const std::error_code error = resolveLinks(target, status, exists)) {
    return error;
  }
  if (exists && !S_ISREG(status.st_mode)) {
    std::error_code error;
    output.fd = uninterrupted(
        [&target] { return open(target.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC); }, error);
    return error;
  }
  // A file being replaced stays private until it takes the earlier one's bits.
  if (const std::error_code error = createHidden(target, exists ? 0600 : 0666, output)) {
    return error;
  }
  if (exists && fchmod(output.fd, status.st_mode & 07777) != 0) {
    const std::error_code error = lastError();
    close(output.fd);
    unlink(output.temporary.c_str());
    return error;
  }
  output.target = std::move(target);
  return {};
}

std::error_code writeLine(int fd, std::string_view line) {
  std::error_code error;
  while (!line.empty()) {
    const ssize_t count =
        uninterrupted([fd, &line] { return write(fd, line.data(), line.size()); }, error);
    if (error) {
      return error;
    }
    line.remove_prefix(static_cast<std::size_t>(count));
  }
  return {};
}

std::error_code finishOutput(Output& output, std::error_code written) {
  std::error_code error = written;
  // POSIX leaves the descriptor's state open after a failed close, and Linux has released it
  // by then, so the close is never retried.
  if (close(output.fd) != 0 && !error) {
    error = lastError();
  }
  output.fd = -1;
  if (output.temporary.empty()) {
    return error;
  }
  if (!error && rename(output.temporary.c_str(), output.target.c_str()) != 0) {
    error = lastError();
  }
  if (error) {
    unlink(output.temporary.c_str());
  }
  return error;
}

}  // namespace text_file
