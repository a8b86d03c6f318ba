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
#include <string>

#include "support/error_category.h"
#include "support/system_call.h"

namespace table_ids {

namespace {

// Beyond this magnitude every run of digits clamps to a limit; 2^31 still reaches the minimum.
constexpr std::int64_t kMagnitudeCap = std::int64_t{1} << 31;

// Returns `magnitude` followed by the decimal digits from `at` on, capped at kMagnitudeCap, and
// moves `at` past them.
std::int64_t foldDigits(std::int64_t magnitude, const unsigned char*& at,
                        const unsigned char* end) {
  for (; at < end && *at >= '0' && *at <= '9'; ++at) {
    magnitude = std::min(magnitude * 10 + (*at - '0'), kMagnitudeCap);
  }
  return magnitude;
}

bool isSeparator(unsigned char byte) {
  return byte == ' ' || byte == '\t' || byte == '\r' || byte == '\v' || byte == '\f';
}

const char* describe(ChoicesError error) {
  switch (error) {
    case ChoicesError::kNoNumber:
      return "No line ends with a number; every line corvane writes does";
  }
  return "Unknown choices error";
}

}  // namespace

const std::error_category& choicesCategory() {
  static const support::MessageCategory<ChoicesError> category("choices", describe);
  return category;
}

void Choices::add(std::int32_t value) {
  if (runs_.empty() || runs_.back().value != value) {
    runs_.push_back({value, 1});
  } else if (runs_.back().lines < std::numeric_limits<std::uint32_t>::max()) {
    ++runs_.back().lines;
  }
}

void Choices::addLine(std::int32_t value) {
  add(value);
  // This line is the summary until a later one holds a token. Every run before the last holds a
  // line before it, and the last does too unless this line started it.
  runsBeforeSummary_ = runs_.size() - (runs_.back().lines == 1 ? 1 : 0);
}

void Choices::addTokenlessLine() { add(runs_.empty() ? 0 : runs_.back().value); }

void ChoicesScan::TokenNumber::take(const unsigned char* at, const unsigned char* end) {
  if (at == end || stopped) {
    return;
  }
  if (atStart) {
    atStart = false;
    if (*at == '+' || *at == '-') {
      negative = *at == '-';
      ++at;
    }
  }
  const unsigned char* const digits = at;
  magnitude = foldDigits(magnitude, at, end);
  anyDigit = anyDigit || at > digits;
  stopped = at < end;
}

std::int32_t ChoicesScan::TokenNumber::value() const {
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

void ChoicesScan::endToken() {
  if (inToken_) {
    current_ = token_.value();
    currentIsNumber_ = token_.anyDigit;
    inToken_ = false;
  }
}

void ChoicesScan::endLine() {
  if (lineHasToken_) {
    choices_.addLine(current_);
    anyNumber_ = anyNumber_ || currentIsNumber_;
  } else {
    choices_.addTokenlessLine();
  }
  lineOpen_ = false;
  lineHasToken_ = false;
}

// Takes in a part of a line, [at, end), which holds no line feed. Only its last token matters:
// any earlier one, and one carried over from an earlier part, is followed by a separator.
void ChoicesScan::takeLinePart(const unsigned char* at, const unsigned char* end) {
  const unsigned char* last = end;
  while (last > at && isSeparator(last[-1])) {
    --last;
  }
  if (last == at) {
    if (end > at) {
      endToken();  // nothing but separators: a carried token ends here
    }
    return;
  }
  const unsigned char* first = last;
  while (first > at && !isSeparator(first[-1])) {
    --first;
  }
  if (first > at || !inToken_) {
    token_ = TokenNumber{};
  }
  token_.take(first, last);
  inToken_ = true;
  lineHasToken_ = true;
  if (last < end) {
    endToken();
  }
}

void ChoicesScan::feed(const char* data, std::size_t size) {
  const auto* at = reinterpret_cast<const unsigned char*>(data);
  const unsigned char* const end = at + size;
  while (at < end) {
    const auto* lineEnd = static_cast<const unsigned char*>(
        std::memchr(at, '\n', static_cast<std::size_t>(end - at)));
    if (lineEnd == nullptr) {
      takeLinePart(at, end);
      lineOpen_ = true;
      return;
    }
    takeLinePart(at, lineEnd);
    endToken();
    endLine();
    at = lineEnd + 1;
  }
}

support::ErrorOr<Choices> ChoicesScan::finish() && {
  endToken();
  if (lineOpen_) {
    endLine();
  }
  if (!anyNumber_) {
    return make_error_code(ChoicesError::kNoNumber);
  }
  return std::move(choices_);
}

support::ErrorOr<Choices> readChoices(const char* path) {
  support::ErrorOr<support::Descriptor> file =
      support::openDescriptor(AT_FDCWD, path, O_RDONLY | O_CLOEXEC);
  if (!file) {
    return file.error();
  }
  ChoicesScan scan;
  std::array<char, 65536> block;
  const int fd = file->get();
  for (;;) {
    const support::ErrorOr<ssize_t> count =
        support::uninterrupted([fd, &block] { return read(fd, block.data(), block.size()); });
    if (!count) {
      return count.error();
    }
    if (*count == 0) {
      break;
    }
    scan.feed(block.data(), static_cast<std::size_t>(*count));
  }
  // Data that could not be read back cleanly is no result either.
  if (const std::error_code error = file->close()) {
    return error;
  }
  return std::move(scan).finish();
}

}  // namespace table_ids
