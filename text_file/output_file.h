// What every output file of the suite shares. A regular file is never truncated: the new
// content goes line by line, one write per line, into a hidden file created beside it, which is
// renamed over the old name only once every line is written and the file has closed cleanly.
// A failure therefore leaves the earlier file as it was, and a killed run leaves under the name
// either the earlier file or the whole new one, with at most the hidden file beside it.
#ifndef TEXT_FILE_OUTPUT_FILE_H
#define TEXT_FILE_OUTPUT_FILE_H

#include <charconv>
#include <cstddef>
#include <limits>
#include <string>
#include <string_view>
#include <system_error>
#include <type_traits>

namespace text_file {

// An output file while it is written.
struct Output {
  int fd = -1;
  std::string target;     // the regular file to replace; empty when written in place
  std::string temporary;  // the hidden file that takes its place once whole
};

// Opens the output for `path`. A symbolic link stays: the regular file that it finally names is
// replaced, in that file's own folder. A name that is, or leads to, something other than a
// regular file (a device, a FIFO) is written in place, since there is nothing to replace, and a
// directory gives EISDIR. A replaced file keeps its permission bits; a new one gets 0666 less
// the umask. On failure nothing is created and nothing is touched.
[[nodiscard]] std::error_code openOutput(const char* path, Output& output);

// Writes all of `line` to `fd`, going on after a short write or an interrupted one.
[[nodiscard]] std::error_code writeLine(int fd, std::string_view line);

// Closes the output and, when `written` is clear and the close succeeds, puts the new file in
// place. Returns the first failure, `written` included; after any failure the hidden file is
// removed and the earlier file stands as it was. A file written in place is left as it is.
[[nodiscard]] std::error_code finishOutput(Output& output, std::error_code written);

// Writes `count` lines to the output for `path` (see openOutput), each in one write of its own:
// for k from 0 to count - 1, makeLine(k, line) fills `line`, which comes to it empty, with line
// k and its line feed, or leaves it empty to skip it. Returns the first failure (see
// finishOutput), or a clear code when the whole file is in place.
template <typename MakeLine>
[[nodiscard]] std::error_code writeLines(const char* path, std::size_t count, MakeLine makeLine) {
  Output output;
  if (const std::error_code opened = openOutput(path, output)) {
    return opened;
  }
  std::error_code written;
  std::string line;
  for (std::size_t k = 0; k < count && !written; ++k) {
    line.clear();
    makeLine(k, line);
    if (!line.empty()) {
      written = writeLine(output.fd, line);
    }
  }
  return finishOutput(output, written);
}

// Appends `value` in plain decimal: a minus sign for negatives, no leading zeros or spaces.
template <typename Integer>
void appendDecimal(std::string& line, Integer value) {
  static_assert(std::is_integral_v<Integer>, "only integers are written");
  char digits[std::numeric_limits<Integer>::digits10 + 2];
  const std::to_chars_result end = std::to_chars(digits, digits + sizeof digits, value);
  line.append(digits, end.ptr);
}

}  // namespace text_file

#endif  // TEXT_FILE_OUTPUT_FILE_H
