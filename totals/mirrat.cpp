// mirrat: solves the built-in instance and writes its bonus table to the totals file in the
// current folder. Silent and status 0 on success; one line on standard error and status 1 when
// the file cannot be written.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "selection/compatibility.h"
#include "totals/bonus_table.h"
#include "totals/totals_file.h"

int main() {
  const std::vector<std::int32_t> positions(selection::kPositions.begin(),
                                            selection::kPositions.end());
  const std::vector<std::int32_t> bonuses(selection::kBonuses.begin(), selection::kBonuses.end());
  const std::vector<std::int32_t> T = totals::computeMaxBonus(positions, bonuses);
  if (!totals::writeTotals(totals::kTotalsFileName, T)) {
    std::fprintf(stderr, "mirrat: cannot write %s: %s\n", totals::kTotalsFileName,
                 std::strerror(errno));
    return 1;
  }
  return 0;
}
