// The reader finds each line end with memchr and looks only at the line's last token, found
// from the line's end backwards, so the bytes before it cost no more than the search. A line
// cut by the end of a piece keeps just the state of its last token, so a line of any length
// costs no memory, and a line that repeats the value before it only adds to a count.
#include "table_ids/choices_reader.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>

#include "text_file/system_call.h"

namespace table_ids {

namespace {

// Beyond this magnitude every run of digits clamps to a limit; 2^31 still reaches the minimum.
constexpr std::int64_t kMagnitudeCap = std::int64_t{1} << 31;

// One look-up per byte rather than five comparisons.
constexpr std::array<bool, 256> kSeparators = [] {
  std::array<bool, 256> separators{};
  for (const char byte : {' ', '\t', '\r', '\v', '\f'}) {
    separators[static_cast<unsigned char>(byte)] = true;
  }
  return separators;
}();

bool isSeparator(unsigned char byte) { return kSeparators[byte]; }

void feed(TokenNumber& state, const unsigned char* at, const unsigned char* end) {
  // Worked on in a local copy, written back once the bytes are used up.
  TokenNumber token = state;
  for (; at < end && !token.stopped; ++at) {
    const unsigned char byte = *at;
    if (token.atStart && (byte == '+' || byte == '-')) {
      token.negative = byte == '-';
    } else if (byte >= '0' && byte <= '9') {
      token.anyDigit = true;
      token.magnitude = std::min(token.magnitude * 10 + (byte - '0'), kMagnitudeCap);
    } else {
      token.stopped = true;
    }
    token.atStart = false;
  }
  state = token;
}

std::int32_t valueOf(const TokenNumber& token) {
  if (!token.anyDigit) {
    return 0;
  }
  if (token.negative) {
    return static_cast<std::int32_t>(-token.magnitude);  // -2^31 at most, which fits
  }
  return token.magnitude > std::numeric_limits<std::int32_t>::max()
             ? std::numeric_limits<std::int32_t>::max()
             : static_cast<std::int32_t>(token.magnitude);
}

void endToken(ChoicesScan& scan) {
  if (scan.inToken) {
    scan.current = valueOf(scan.token);
    scan.inToken = false;
  }
}

void endLine(ChoicesScan& scan) {
  Choices& choices = scan.choices;
  if (!choices.runValues.empty() && choices.runValues.back() == scan.current &&
      choices.runLines.back() < kMaxRunLines) {
    ++choices.runLines.back();
  } else {
    choices.runValues.push_back(scan.current);
    choices.runLines.push_back(1);
  }
  choices.tokenlessTail = scan.lineHasToken ? 0 : choices.tokenlessTail + 1;
  scan.lineOpen = false;
  scan.lineHasToken = false;
}

// Takes in a part of a line, [at, end), which holds no line feed. Only its last token matters:
// any earlier one, and one carried over from an earlier part, is followed by a separator.
void scanLinePart(ChoicesScan& scan, const unsigned char* at, const unsigned char* end) {
  const unsigned char* last = end;
  while (last > at && isSeparator(last[-1])) {
    --last;
  }
  if (last == at) {
    if (end > at) {
      endToken(scan);  // nothing but separators: a carried token ends here
    }
    return;
  }
  const unsigned char* first = last;
  while (first > at && !isSeparator(first[-1])) {
    --first;
  }
  if (first > at || !scan.inToken) {
    scan.token = TokenNumber{};
  }
  feed(scan.token, first, last);
  scan.inToken = true;
  scan.lineHasToken = true;
  if (last < end) {
    endToken(scan);
  }
}

}  // namespace

void scanChoices(ChoicesScan& scan, const char* data, std::size_t size) {
  const auto* at = reinterpret_cast<const unsigned char*>(data);
  const unsigned char* const end = at + size;
  while (at < end) {
    const auto* lineEnd = static_cast<const unsigned char*>(
        std::memchr(at, '\n', static_cast<std::size_t>(end - at)));
    if (lineEnd == nullptr) {
      scanLinePart(scan, at, end);
      scan.lineOpen = true;
      return;
    }
    scanLinePart(scan, at, lineEnd);
    endToken(scan);
    endLine(scan);
    at = lineEnd + 1;
  }
}

Choices finishChoices(ChoicesScan&& scan) {
  endToken(scan);
  if (scan.lineOpen) {
    endLine(scan);
  }
  return std::move(scan.choices);
}

// The path is taken by value as the declared interface says; only its characters are used.
// NOLINTNEXTLINE(performance-unnecessary-value-param)
Choices readChoices(std::string path, std::error_code& error) {
  const int fd =
      text_file::uninterrupted([&path] { return open(path.c_str(), O_RDONLY | O_CLOEXEC); }, error);
  if (error) {
    return {};
  }
  ChoicesScan scan;
  std::array<char, 65536> block;
  for (;;) {
    const ssize_t count = text_file::uninterrupted(
        [fd, &block] { return read(fd, block.data(), block.size()); }, error);
    if (error) {
      close(fd);
      return {};
    }
    if (count == 0) {
      break;
    }
    scanChoices(scan, block.data(), static_cast<std::size_t>(count));
  }
  // Data that could not be read back cleanly is no result either.
  if (close(fd) != 0) {
    error = text_file::lastError();
    return {};
  }
  return finishChoices(std::move(scan));
}

std::vector<std::int32_t> valuesByLine(const Choices& choices) {
  std::vector<std::int32_t> values;
  const std::size_t runs = std::min(choices.runValues.size(), choices.runLines.size());
  for (std::size_t k = 0; k < runs; ++k) {
    values.insert(values.end(), choices.runLines[k], choices.runValues[k]);
  }
  return values;
}

}  // namespace table_ids
