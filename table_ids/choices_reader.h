// Reads a text file and gives one integer per line: the value of the line's last token. Applied
// to the choices file, whose table lines end with R[i] and whose summary line ends with the best
// total, it yields the choice table followed by the best total. Lines in a row that share a value
// are kept as one run, so a file costs memory by the places where its value changes, not by its
// lines.
#ifndef TABLE_IDS_CHOICES_READER_H
#define TABLE_IDS_CHOICES_READER_H

#include <cstddef>
#include <cstdint>
#include <system_error>
#include <type_traits>
#include <vector>

#include "support/error_or.h"

namespace table_ids {

// `lines` lines in a row, each of value `value`. The count stops at 2^32 - 1 (four gigabytes of
// line feeds); the values and the runs before the summary stay exact past it. It takes four
// bytes, not eight: with eight, lestrin's peak on 2^20 changing values (benchmark/lestrin_memory)
// was 34.5 MiB instead of 18.5, and BM_ReadChoices at 2^20 lines took twice as long.
struct Run {
  std::int32_t value;
  std::uint32_t lines;
};

// The values of a file's lines, in file order, as runs of lines in a row that share a value.
// Every run holds at least one line, and two neighbouring runs always differ in value.
class Choices {
 public:
  // Adds a line whose last token gives `value`.
  void addLine(std::int32_t value);
  // Adds a line without a token, which repeats the value of the line before it, or gives 0 as
  // the first line.
  void addTokenlessLine();

  // The runs in file order.
  [[nodiscard]] const std::vector<Run>& runs() const { return runs_; }
  // How many runs, from the first, hold a line before the summary line, the last line that
  // holds a token. The summary line carries the best total, and the token-less lines after it
  // only repeat it: none of them names a table.
  [[nodiscard]] std::size_t runsBeforeSummary() const { return runsBeforeSummary_; }

 private:
  // Adds a line of `value` to the last run, or starts a run.
  void add(std::int32_t value);

  std::vector<Run> runs_;
  std::size_t runsBeforeSummary_ = 0;
};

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
