// How the suite spells a number in text: in plain decimal for the files, in hexadecimal for a
// byte that cannot be shown as it is.
#ifndef SUPPORT_DIGITS_H
#define SUPPORT_DIGITS_H

#include <charconv>
#include <cstddef>
#include <limits>
#include <string>
#include <type_traits>

namespace support {

// Appends `value` in plain decimal: a minus sign for negatives, no leading zeros or spaces.
template <typename Integer>
void appendDecimal(std::string& line, Integer value) {
  static_assert(std::is_integral_v<Integer>, "only integers are written");
  char digits[std::numeric_limits<Integer>::digits10 + 2];
  const std::to_chars_result end = std::to_chars(digits, digits + sizeof digits, value);
  // A pointer and a length: two iterators take the slower path of a replace, which costs a run of
  // corvane some 640 instructions more, 1.2 % (benchmark/startup_cost.sh).
  line.append(digits, static_cast<std::size_t>(end.ptr - digits));
}

// Appends `byte` as two lower-case hexadecimal digits.
inline void appendHex(std::string& line, unsigned char byte) {
  line += "0123456789abcdef"[byte >> 4];
  line += "0123456789abcdef"[byte & 15];
}

}  // namespace support

#endif  // SUPPORT_DIGITS_H
