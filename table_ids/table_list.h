// The table list: one line "Table <value>" for every place where the values of a choices file
// change before its summary line, walking from its end towards its start.
#ifndef TABLE_IDS_TABLE_LIST_H
#define TABLE_IDS_TABLE_LIST_H

#include <system_error>

#include "table_ids/choices_reader.h"
#include "text_file/replace_error.h"

namespace table_ids {

// Writes to the file at `path` "Table <value>" for each run of `choices` before its summary line,
// from the last down to the second (the first is only its neighbour), as text_file::writeLines
// replaces a file, and returns the first failure.
[[nodiscard]] text_file::WriteFailure printTableIDs(const Choices& choices, const char* path);

}  // namespace table_ids

#endif  // TABLE_IDS_TABLE_LIST_H
