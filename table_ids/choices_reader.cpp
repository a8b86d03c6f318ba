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

// One look-up per byte rather than five comparisons: with the comparisons, reading the file of
// BM_ReadChoices at 2^20 lines took 1.10-1.13 times the user time (medians of runs on one core).
constexpr std::array<bool, 256> kSeparators = [] {
  std::array<bool, 256> separators{};
  for (const char byte : {' ', '\t', '\r', '\v', '\f'}) {
    separators[static_cast<unsigned char>(byte)] = true;
  }
  return separators;
}();

bool isSeparator(unsigned char byte) { return kSeparators[byte]; }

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

Choices::Run Choices::Iterator::operator*() const {
  const std::uint16_t lines = choices_->lines_[run_];
  return {choices_->values_[run_], lines == kLongRun ? choices_->longLines_[longRun_] : lines};
}

Choices::Iterator& Choices::Iterator::operator++() {
  if (choices_->lines_[run_] == kLongRun) {
    ++longRun_;
  }
  ++run_;
  return *this;
}

std::size_t Choices::runsBeforeSummary() const {
  // The runs from the end go whole while they hold only the summary line and the lines after it.
  std::uint64_t after = tokenlessTail_ + 1;
  std::size_t runs = values_.size();
  std::size_t longRuns = longLines_.size();
  while (runs > 0) {
    const std::uint16_t lines = lines_[runs - 1];
    const std::uint64_t inRun = lines == kLongRun ? longLines_[--longRuns] : lines;
    if (inRun > after) {
      break;
    }
    after -= inRun;
    --runs;
  }
  return runs;
}

void ChoicesScan::TokenNumber::take(const unsigned char* at, const unsigned char* end) {
  // A local copy, written back once the bytes are used up, stays in registers: through `this`
  // every byte would store the state, as it may alias the bytes read. Through `this`, reading the
  // file of BM_ReadChoices at 2^20 lines took 1.25-1.27 times the user time (medians of runs on
  // one core), though callgrind counts 3 % fewer instructions.
  TokenNumber token = *this;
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
  *this = token;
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
