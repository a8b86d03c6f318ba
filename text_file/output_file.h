// What every output file of the suite shares. Each line goes to the file in one write of its
// own, so what a run has written is on disk line by line. A file only counts as written once it
// has been closed cleanly, and a file that failed part-way is removed rather than left to pass
// for a result. errno keeps the reason of the first failure, so that the caller can report it.
#ifndef TEXT_FILE_OUTPUT_FILE_H
#define TEXT_FILE_OUTPUT_FILE_H

#include <charconv>
#include <cstddef>
#include <limits>
#include <string>
#include <string_view>
#include <type_traits>

namespace text_file {

// Creates the file at `path`, or truncates it, for writing. Returns its descriptor, or -1 with
// errno saying why; nothing is created or truncated then.
int createOutput(const char* path);

// Writes all of `line` to `fd`, going on after a short write or an interrupted one. Returns true
// when every byte was accepted; otherwise false, with errno saying why.
bool writeLine(int fd, std::string_view line);

// Closes `fd`, which is released whatever happens, and returns true when `written` holds and
// the close succeeded. Otherwise it removes what `path` names when that is a regular file, so
// that no cut-off output stays behind; a link, a device or a directory there is left as it is.
// errno then says why the write (when `written` is false) or else the close failed.
bool finishOutput(int fd, bool written, const char* path);

// Creates or truncates the file at `path` and writes `count` lines to it, each in one write of
// its own: for k from 0 to count - 1, makeLine(k, line) fills `line`, which comes to it empty,
// with line k and its line feed, or leaves it empty to skip it. Returns true when every line was
// written and the file closed cleanly; otherwise false, with errno saying why, after removing a
// regular file that was cut off (see finishOutput).
template <typename MakeLine>
bool writeLines(const char* path, std::size_t count, MakeLine makeLine) {
  const int fd = createOutput(path);
  if (fd < 0) {
    return false;
  }
  bool written = true;
  std::string line;
  for (std::size_t k = 0; k < count && written; ++k) {
    line.clear();
    makeLine(k, line);
    written = line.empty() || writeLine(fd, line);
  }
  return finishOutput(fd, written, path);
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
