// The table list: one line "Table <value>" for every place where the values of a choices file
// change before its summary line, walking from its end towards its start.
#ifndef TABLE_IDS_TABLE_LIST_H
#define TABLE_IDS_TABLE_LIST_H

#include <system_error>

#include "table_ids/choices_reader.h"

namespace table_ids {

inline constexpr const char* kTableListFileName = "lestrin_out.txt";

// Writes to the file at `path` the line "Table <value>" for each run of `choices` before its
// summary line, from the last run down to the second, which is where the value changed; the
// first run is only the second one's neighbour. Replaces an earlier file only once the new one
// is whole, and returns the first failure, after which an earlier file stands as it was.
[[nodiscard]] std::error_code printTableIDs(const Choices& choices, const char* path);

}  // namespace table_ids

#endif  // TABLE_IDS_TABLE_LIST_H
