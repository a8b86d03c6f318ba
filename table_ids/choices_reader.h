// Reads a text file and gives one integer per line: the value of the line's last token. Applied
// to the choices file, whose table lines end with R[i] and whose summary line ends with the best
// total, it yields the choice table followed by the best total. Lines in a row that share a value
// are kept as one run, so a file costs memory by the places where its value changes, not by its
// lines.
#ifndef TABLE_IDS_CHOICES_READER_H
#define TABLE_IDS_CHOICES_READER_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "support/error_or.h"

namespace table_ids {

// The most lines one run holds; a longer stretch of one value goes on in another run of that
// value. With a two-byte count, a file whose value changes on every line costs six bytes a line,
// and a stretch of one value one run per 65,535 lines.
inline constexpr std::uint16_t kMaxRunLines = 0xffff;

// What a file gives: its lines' values as runs, and how many lines at its end hold no token and
// so only repeat the value before them. Run k stands for runLines[k] lines in a row, each of value
// runValues[k]. Two neighbouring runs differ in value unless the first holds kMaxRunLines lines.
struct Choices {
  std::vector<std::int32_t> runValues;  // in file order
  std::vector<std::uint16_t> runLines;  // as many as runValues, none 0
  std::size_t tokenlessTail = 0;
};

// The reading of one file, fed a piece of its bytes at a time. A file gives the same values
// however it is cut into pieces, so pieces can be blocks of any size.
class ChoicesScan {
 public:
  // Reads the next `size` bytes of the file at `data`.
  void feed(const char* data, std::size_t size);

  // Ends the reading after the last piece and returns the values of the lines, in file order.
  // A line ends at a line feed; a last line without one counts, and a final line feed adds no
  // line. Tokens are maximal runs of bytes other than space, tab, carriage return, vertical tab
  // and form feed; every other byte, a NUL or one above 0x7f included, is a token byte. A line's
  // value is that of its last token: an optional sign and the decimal digits after it, read up
  // to the first other byte and clamped to the 32-bit range, or 0 without such digits. A line
  // without tokens repeats the line before it, or gives 0 when no token came before. The
  // reading does not depend on the locale.
  [[nodiscard]] Choices finish() &&;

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

  Choices choices_;           // the lines ended so far
  std::int32_t current_ = 0;  // the value of the last token that ended
  TokenNumber token_;         // the last token seen, while inToken_ it may go on
  bool inToken_ = false;
  bool lineOpen_ = false;      // bytes have come since the last line feed
  bool lineHasToken_ = false;  // a token has come since the last line feed
};

// Returns the values of the file at `path`, read as ChoicesScan reads them. It reads until a
// read gives no bytes, so a pipe or FIFO may deliver the file in any pieces. When the file
// cannot be opened, a read fails (as for a directory, or part way through) or the close fails,
// returns the reason and no values, none of those read before the failure; an empty file gives
// no values either.
[[nodiscard]] support::ErrorOr<Choices> readChoices(std::string path);

// Returns the value of every line, in file order: each run's value as many times as it has
// lines. Its memory grows with the lines, so it is for checks on small inputs.
[[nodiscard]] std::vector<std::int32_t> valuesByLine(const Choices& choices);

}  // namespace table_ids

#endif  // TABLE_IDS_CHOICES_READER_H
