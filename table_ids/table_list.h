// The table list: one line "Table <value>" for every place where a sequence of values changes,
// walking from its end towards its start.
#ifndef TABLE_IDS_TABLE_LIST_H
#define TABLE_IDS_TABLE_LIST_H

#include <cstdint>
#include <string>
#include <vector>

namespace table_ids {

inline constexpr const char* kTableListFileName = "lestrin_out.txt";

// Creates or truncates the file at `path` and, for k from the last index down to 1, writes
// "Table <values[k]>" wherever values[k] differs from values[k - 1], one write per line. The
// first value is never written; it is only the second one's neighbour. Returns true when every
// line was written and the file closed cleanly; otherwise false, with errno saying why, and a
// regular file that was cut off is removed.
bool printTableIDs(const std::vector<std::int32_t>& values, std::string path);

}  // namespace table_ids

#endif  // TABLE_IDS_TABLE_LIST_H
