// Reads a text file and gives one integer per line: the value of the line's last token. Applied
// to the choices file, whose table lines end with R[i] and whose summary line ends with the best
// total, it yields the choice table followed by the best total. Lines in a row that share a value
// are kept as one run, so a file costs memory by the places where its value changes, not by its
// lines.
#ifndef TABLE_IDS_CHOICES_READER_H
#define TABLE_IDS_CHOICES_READER_H

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <system_error>
#include <type_traits>
#include <vector>

#include "support/error_or.h"

namespace table_ids {

// The values of a file's lines, in file order, as runs of lines in a row that share a value.
// Every run holds at least one line, and two neighbouring runs always differ in value.
class Choices {
 public:
  // `lines` lines in a row, each of value `value`.
  struct Run {
    std::int32_t value;
    std::uint64_t lines;
  };

  // The runs in file order, read-only.
  class Iterator {
   public:
    using iterator_category = std::input_iterator_tag;
    using value_type = Run;
    using difference_type = std::ptrdiff_t;
    using pointer = void;
    using reference = Run;

    [[nodiscard]] Run operator*() const;
    Iterator& operator++();
    [[nodiscard]] bool operator==(const Iterator& other) const { return run_ == other.run_; }
    [[nodiscard]] bool operator!=(const Iterator& other) const { return run_ != other.run_; }

   private:
    friend class Choices;
    Iterator(const Choices& choices, std::size_t run, std::size_t longRun)
        : choices_(&choices), run_(run), longRun_(longRun) {}

    const Choices* choices_;
    std::size_t run_;
    std::size_t longRun_;  // the entry of choices_->longLines_ that counts run_, if it is long
  };

  // Adds a line whose last token gives `value`.
  void addLine(std::int32_t value);
  // Adds a line without a token, which repeats the value of the line before it, or gives 0 as
  // the first line.
  void addTokenlessLine();

  [[nodiscard]] Iterator begin() const { return {*this, 0, 0}; }
  [[nodiscard]] Iterator end() const { return {*this, values_.size(), longLines_.size()}; }
  // The value of each run, in file order.
  [[nodiscard]] const std::vector<std::int32_t>& values() const { return values_; }
  // How many runs, from the first, hold a line before the summary line, the last line that
  // holds a token. The summary line carries the best total, and the token-less lines after it
  // only repeat it: none of them names a table.
  [[nodiscard]] std::size_t runsBeforeSummary() const;

 private:
  // A run's count of lines takes two bytes, so that a file whose value changes on every line
  // costs six bytes a line. A run of more lines is marked kLongRun there and counted in full in
  // longLines_, which a file fills at one entry per 65,535 lines at most. A full count for every
  // run took lestrin's peak on 2^20 changing values (benchmark/lestrin_memory) from 14.4 to
  // 22.7 MiB, and reading the file of BM_ReadChoices at 2^20 lines took 1.12-1.14 times the user
  // time.
  static constexpr std::uint16_t kLongRun = 0xffff;

  void addToLastRun();

  std::vector<std::int32_t> values_;
  std::vector<std::uint16_t> lines_;      // as many as values_
  std::vector<std::uint64_t> longLines_;  // one for each run marked kLongRun, in file order
  std::uint64_t tokenlessTail_ = 0;       // how many lines at the end hold no token
};

// Inline, as the reader adds every line of a file through them.
inline void Choices::addLine(std::int32_t value) {
  tokenlessTail_ = 0;
  if (values_.empty() || values_.back() != value) {
    values_.push_back(value);
    lines_.push_back(1);
  } else {
    addToLastRun();
  }
}

inline void Choices::addTokenlessLine() {
  ++tokenlessTail_;
  if (values_.empty()) {
    values_.push_back(0);
    lines_.push_back(1);
  } else {
    addToLastRun();
  }
}

inline void Choices::addToLastRun() {
  std::uint16_t& lines = lines_.back();
  if (lines < kLongRun - 1) {
    ++lines;
  } else if (lines == kLongRun - 1) {
    lines = kLongRun;
    longLines_.push_back(kLongRun);
  } else {
    ++longLines_.back();
  }
}

// Why a file gives no choices, beside the system's reasons.
enum class ChoicesError {
  // No line ends with a number: the file is empty, holds only blank lines, or was cut off
  // before its first number. The choices program never writes such a file.
  kNoNumber = 1,
};

[[nodiscard]] const std::error_category& choicesCategory();

[[nodiscard]] inline std::error_code make_error_code(ChoicesError error) {
  return {static_cast<int>(error), choicesCategory()};
}

// The reading of one file, fed a piece of its bytes at a time: the same bytes give the same
// values however they are cut into pieces. Tokens, and how a line's last one gives its value,
// are as README.md and lestrin(1) describe them; the reading does not depend on the locale.
class ChoicesScan {
 public:
  // Reads the next `size` bytes of the file at `data`.
  void feed(const char* data, std::size_t size);

  // Ends the reading after the last piece and returns the values of the lines. A last line
  // without a line feed counts; a final line feed adds none. Gives ChoicesError::kNoNumber when
  // no line ends with a number.
  [[nodiscard]] support::ErrorOr<Choices> finish() &&;

 private:
  // The value of one token, fed a piece at a time.
  struct TokenNumber {
    bool atStart = true;
    bool negative = false;
    bool stopped = false;
    bool anyDigit = false;
    std::int64_t magnitude = 0;  // capped just past the 32-bit range, where every value clamps

    void take(const unsigned char* at, const unsigned char* end);
    [[nodiscard]] std::int32_t value() const;
  };

  void endToken();
  void endLine();
  void takeLinePart(const unsigned char* at, const unsigned char* end);

  Choices choices_;               // the lines ended so far
  std::int32_t current_ = 0;      // the value of the last token that ended
  bool currentIsNumber_ = false;  // current_ came from digits
  bool anyNumber_ = false;        // a line has ended with a number
  TokenNumber token_;             // the last token seen, while inToken_ it may go on
  bool inToken_ = false;
  bool lineOpen_ = false;      // bytes have come since the last line feed
  bool lineHasToken_ = false;  // a token has come since the last line feed
};

// Returns the values of the file at `path`, read to its end as ChoicesScan reads it, so a pipe
// or FIFO may deliver it in any pieces. Returns only the reason when the open, a read or the
// close fails, or when ChoicesScan finds no number.
[[nodiscard]] support::ErrorOr<Choices> readChoices(const char* path);

}  // namespace table_ids

template <>
struct std::is_error_code_enum<table_ids::ChoicesError> : std::true_type {};

#endif  // TABLE_IDS_CHOICES_READER_H
