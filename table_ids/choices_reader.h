// Reads a text file and keeps one integer per line: the value of the line's last token. Applied
// to the choices file, whose table lines end with R[i] and whose summary line ends with the best
// total, it yields the choice table followed by the best total.
#ifndef TABLE_IDS_CHOICES_READER_H
#define TABLE_IDS_CHOICES_READER_H

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace table_ids {

// Returns one value per line of the file at `path`, in file order. A line ends at a line feed;
// a last line without one counts, and a final line feed adds no line. Tokens are maximal runs
// of bytes other than space, tab, carriage return, vertical tab and form feed; every other byte
// is a token byte. A token's value is an optional sign and the decimal digits after it, read up
// to the first other byte and clamped to the 32-bit range; a token without such digits is 0.
// A line's value is that of its last token; a line without tokens repeats the line before it,
// or gives 0 when no token came before. The reading does not depend on the locale.
// Returns std::nullopt, with errno saying why, when the file cannot be opened, a read fails
// (as for a directory) or the close fails; an empty file gives an empty sequence.
std::optional<std::vector<std::int32_t>> readChoices(std::string path);

}  // namespace table_ids

#endif  // TABLE_IDS_CHOICES_READER_H
