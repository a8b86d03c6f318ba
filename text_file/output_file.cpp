/*
 * Writes lines through a Replacement, which is opened, given one write per non-empty line, and
 * committed only when all of them succeeded.
 */
#include "text_file/output_file.h"

#include <unistd.h>

#include "text_file/replacement.h"
#include "text_file/system_call.h"

namespace text_file {

std::error_code writeLine(int fd, std::string_view line) {
  while (!line.empty()) {
    const ErrorOr<ssize_t> count =
        uninterrupted([fd, &line] { return write(fd, line.data(), line.size()); });
    if (!count) {
      return count.error();
    }
    // The kernel may take only part of a line: if it takes 4 of 10 bytes, the next pass sends the
    // other 6.
    line.remove_prefix(static_cast<std::size_t>(*count));
  }
  return {};
}

namespace detail {

std::error_code writeLines(const char* path, std::size_t count, LineMaker make, const void* maker) {
  Replacement output;
  if (const std::error_code error = output.open(path)) {
    return error;
  }
  std::string line;
  for (std::size_t k = 0; k < count; ++k) {
    line.clear();
    make(maker, k, line);
    if (!line.empty()) {
      if (const std::error_code error = output.write(line)) {
        return error;
      }
    }
  }
  // Reached for a count of 0 too.
  return output.commit();
}

}  // namespace detail

}  // namespace text_file
