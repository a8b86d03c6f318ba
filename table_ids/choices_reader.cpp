// The reader scans the file in fixed-size blocks with a small state machine, so a line of any
// length costs no memory, and a NUL or any byte above 0x7f is just another token byte.
#include "table_ids/choices_reader.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstddef>
#include <limits>

namespace table_ids {

namespace {

// Beyond this magnitude every run of digits clamps to a limit; 2^31 still reaches the minimum.
constexpr std::int64_t kMagnitudeCap = std::int64_t{1} << 31;

bool isSeparator(unsigned char byte) {
  return byte == ' ' || byte == '\t' || byte == '\r' || byte == '\v' || byte == '\f';
}

// The value of one token, fed byte by byte.
struct TokenNumber {
  bool atStart = true;
  bool negative = false;
  bool stopped = false;
  bool anyDigit = false;
  std::int64_t magnitude = 0;

  void feed(unsigned char byte) {
    if (stopped) {
      return;
    }
    if (atStart && (byte == '+' || byte == '-')) {
      negative = byte == '-';
    } else if (byte >= '0' && byte <= '9') {
      anyDigit = true;
      magnitude = magnitude * 10 + (byte - '0');
      if (magnitude > kMagnitudeCap) {
        magnitude = kMagnitudeCap;
      }
    } else {
      stopped = true;
    }
    atStart = false;
  }

  std::int32_t value() const {
    if (!anyDigit) {
      return 0;
    }
    if (negative) {
      return static_cast<std::int32_t>(-magnitude);  // -2^31 at most, which fits
    }
    return magnitude > std::numeric_limits<std::int32_t>::max()
               ? std::numeric_limits<std::int32_t>::max()
               : static_cast<std::int32_t>(magnitude);
  }
};

}  // namespace

// The path is taken by value as the declared interface says; only its characters are used.
// NOLINTNEXTLINE(performance-unnecessary-value-param)
std::optional<std::vector<std::int32_t>> readChoices(std::string path) {
  int fd = -1;
  do {
    fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    return std::nullopt;
  }
  std::vector<std::int32_t> values;
  std::int32_t current = 0;
  TokenNumber token;
  bool inToken = false;
  bool lineOpen = false;
  std::array<unsigned char, 65536> block;
  ssize_t count = 0;
  while ((count = read(fd, block.data(), block.size())) != 0) {
    if (count < 0) {
      if (errno == EINTR) {
        continue;
      }
      const int error = errno;
      close(fd);
      errno = error;
      return std::nullopt;
    }
    for (std::size_t k = 0; k < static_cast<std::size_t>(count); ++k) {
      const unsigned char byte = block[k];
      if (byte == '\n' || isSeparator(byte)) {
        if (inToken) {
          current = token.value();
          inToken = false;
        }
        if (byte == '\n') {
          values.push_back(current);
          lineOpen = false;
        } else {
          lineOpen = true;
        }
      } else {
        if (!inToken) {
          token = TokenNumber{};
          inToken = true;
        }
        token.feed(byte);
        lineOpen = true;
      }
    }
  }
  // Data that could not be read back cleanly is no result either.
  if (close(fd) != 0) {
    return std::nullopt;
  }
  if (inToken) {
    current = token.value();
  }
  if (lineOpen) {
    values.push_back(current);
  }
  return values;
}

}  // namespace table_ids
