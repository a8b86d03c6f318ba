// corvane: solves the built-in instance and writes its bonus and choice tables to the choices
// file in the current folder. Silent and status 0 on success; one line on standard error and
// status 1 when the file cannot be written.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "choices/choices_file.h"
#include "selection/compatibility.h"
#include "selection/tables.h"

int main() {
  const std::vector<std::int32_t> positions(selection::kPositions.begin(),
                                            selection::kPositions.end());
  const std::vector<std::int32_t> bonuses(selection::kBonuses.begin(), selection::kBonuses.end());
  const auto [T, R] = selection::computeMaxBonusAndChoices(positions, bonuses);
  if (!choices::writeChoices(choices::kChoicesFileName, T, R)) {
    std::fprintf(stderr, "corvane: cannot write %s: %s\n", choices::kChoicesFileName,
                 std::strerror(errno));
    return 1;
  }
  return 0;
}
