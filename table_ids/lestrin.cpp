// lestrin: reads the choices file that corvane wrote in the current folder and lists, highest
// first, the tables whose step raised the best total. Silent and status 0 on success; one line
// on standard error and status 1 when the choices file cannot be read (the list is then left as
// it was) or the list cannot be written.
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "table_ids/choices_reader.h"
#include "table_ids/table_list.h"

namespace {

constexpr const char* kChoicesFileName = "corvane_out.txt";

}  // namespace

int main() {
  std::optional<std::vector<std::int32_t>> values = table_ids::readChoices(kChoicesFileName);
  if (!values) {
    std::fprintf(stderr, "lestrin: cannot read %s: %s\n", kChoicesFileName, std::strerror(errno));
    return 1;
  }
  // The last value is the summary line's best total, not a choice: it names no table.
  if (!values->empty()) {
    values->pop_back();
  }
  if (!table_ids::printTableIDs(*values, table_ids::kTableListFileName)) {
    std::fprintf(stderr, "lestrin: cannot write %s: %s\n", table_ids::kTableListFileName,
                 std::strerror(errno));
    return 1;
  }
  return 0;
}
