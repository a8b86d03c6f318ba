// What every output file of the suite shares. A run writes exactly where the shell's `>` would
// for the same user, as the kernel decides, but a regular file is never truncated: the new
// content goes line by line, one write per line, into a hidden file created beside it, which
// takes the file's name, owner, group, permission bits and ACL only once every line is written
// and the file has closed cleanly. A failure, or a stop by SIGHUP, SIGINT, SIGQUIT or SIGTERM,
// therefore leaves the earlier file as it was and nothing beside it; only a kill that cannot be
// caught leaves, under the name, the earlier file or the whole new one, and at most the hidden
// file beside it.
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

// Writes all of `line` to `fd`, going on after a short write or an interrupted one.
[[nodiscard]] std::error_code writeLine(int fd, std::string_view line);

namespace detail {
using LineMaker = void (*)(const void* maker, std::size_t k, std::string& line);
[[nodiscard]] std::error_code writeLines(const char* path, std::size_t count, LineMaker make,
                                         const void* maker);
}  // namespace detail

// Writes `count` lines to the output for `path`, each in one write of its own: for k from 0 to
// count - 1, makeLine(k, line) fills `line`, which comes to it empty, with line k and its line
// feed, or leaves it empty to skip it. Returns the first failure, with the earlier file as it
// was and nothing new left behind, also when makeLine throws; or a clear code when the whole
// file is in place. A name the user may not write, or a link the kernel does not follow for
// them, fails with the kernel's reason.
template <typename MakeLine>
[[nodiscard]] std::error_code writeLines(const char* path, std::size_t count,
                                         const MakeLine& makeLine) {
  return detail::writeLines(
      path, count,
      [](const void* maker, std::size_t k, std::string& line) {
        (*static_cast<const MakeLine*>(maker))(k, line);
      },
      &makeLine);
}

// Appends `value` in plain decimal: a minus sign for negatives, no leading zeros or spaces.
template <typename Integer>
void appendDecimal(std::string& line, Integer value) {
  static_assert(std::is_integral_v<Integer>, "only integers are written");
  char digits[std::numeric_limits<Integer>::digits10 + 2];
  const std::to_chars_result end = std::to_chars(digits, digits + sizeof digits, value);
  line.append(digits, end.ptr);
}

// Appends `byte` as two lower-case hexadecimal digits.
inline void appendHex(std::string& line, unsigned char byte) {
  line += "0123456789abcdef"[byte >> 4];
  line += "0123456789abcdef"[byte & 15];
}

}  // namespace text_file

#endif  // TEXT_FILE_OUTPUT_FILE_H
