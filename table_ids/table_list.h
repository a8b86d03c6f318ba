// The table list: one line "Table <value>" for every place where a sequence of values changes,
// walking from its end towards its start.
#ifndef TABLE_IDS_TABLE_LIST_H
#define TABLE_IDS_TABLE_LIST_H

#include <cstdint>
#include <string>
#include <system_error>
#include <vector>

#include "table_ids/choices_reader.h"

namespace table_ids {

inline constexpr const char* kTableListFileName = "lestrin_out.txt";

// Returns the values of a choices file that can name a table, one per run: those of the lines
// before its summary line, the last line that holds a token. The summary line carries the best
// total, and the token-less lines after it only repeat that total, so none of them names a
// table. printTableIDs writes the same lines for the runs' values as for the lines' own.
[[nodiscard]] std::vector<std::int32_t> valuesBeforeSummary(Choices&& choices);

// Writes to the file at `path`, for k from the last index down to 1, "Table <values[k]>" wherever
// values[k] differs from values[k - 1], one write per line, replacing an earlier file only once
// the new one is whole (see text_file::writeLines). The first value is never written; it is only
// the second one's neighbour. Returns the first failure, after which an earlier file stands as
// it was.
[[nodiscard]] std::error_code printTableIDs(const std::vector<std::int32_t>& values,
                                            std::string path);

}  // namespace table_ids

#endif  // TABLE_IDS_TABLE_LIST_H
