// Reads a text file and keeps one integer per line: the value of the line's last token. Applied
// to the choices file, whose table lines end with R[i] and whose summary line ends with the best
// total, it yields the choice table followed by the best total.
#ifndef TABLE_IDS_CHOICES_READER_H
#define TABLE_IDS_CHOICES_READER_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <system_error>
#include <vector>

namespace table_ids {

// The value of one token, fed a piece at a time: an optional sign and the decimal digits after
// it, read up to the first other byte and clamped to the 32-bit range; 0 without such digits.
struct TokenNumber {
  bool atStart = true;
  bool negative = false;
  bool stopped = false;
  bool anyDigit = false;
  std::int64_t magnitude = 0;  // capped just past the 32-bit range, where every value clamps
};

// What a file gives: one value per line, and how many lines at its end hold no token and so
// only repeat the value before them.
struct Choices {
  std::vector<std::int32_t> values;  // one per line, in file order
  std::size_t tokenlessTail = 0;
};

// What the reading of one file keeps from one piece of its bytes to the next.
struct ChoicesScan {
  Choices choices;           // the lines ended so far
  std::int32_t current = 0;  // the value of the last token that ended
  TokenNumber token;         // the last token seen, while inToken it may go on
  bool inToken = false;
  bool lineOpen = false;      // bytes have come since the last line feed
  bool lineHasToken = false;  // a token has come since the last line feed
};

// Reads the next `size` bytes of the file at `data` into `scan`. A file gives the same values
// however it is cut into pieces, so pieces can be blocks of any size.
void scanChoices(ChoicesScan& scan, const char* data, std::size_t size);

// Ends the reading after the last piece and returns the values: one per line, in file order.
// A line ends at a line feed; a last line without one counts, and a final line feed adds no
// line. Tokens are maximal runs of bytes other than space, tab, carriage return, vertical tab
// and form feed; every other byte, a NUL or one above 0x7f included, is a token byte. A line's
// value is that of its last token (see TokenNumber); a line without tokens repeats the line
// before it, or gives 0 when no token came before. The reading does not depend on the locale.
[[nodiscard]] Choices finishChoices(ChoicesScan&& scan);

// Returns the values of the file at `path`, read as scanChoices and finishChoices read them,
// and clears `error`. When the file cannot be opened, a read fails (as for a directory) or the
// close fails, sets `error` to the reason and returns no values; an empty file gives none too.
[[nodiscard]] Choices readChoices(std::string path, std::error_code& error);

}  // namespace table_ids

#endif  // TABLE_IDS_CHOICES_READER_H
