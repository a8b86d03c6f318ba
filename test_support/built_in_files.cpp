/*
 * Supplies the suite's expected file texts in two independent ways: as literals for the built-in
 * instance, and recomputed for any instance from the exhaustive-search oracle. The recomputation
 * fills T and R for each prefix length first, then renders them as text, and finally walks R
 * backwards for the table list.
 */
#include "test_support/built_in_files.h"

#include "selection/table_oracles.h"

namespace test_support {

const SuiteFiles& builtInFiles() {
  static const SuiteFiles files = {
      // corvane_out.txt
      "T[0] = 0, R[0] = 0\n"
      "T[1] = 15, R[1] = 1\n"
      "T[2] = 15, R[2] = 1\n"
      "T[3] = 40, R[3] = 3\n"
      "T[4] = 55, R[4] = 4\n"
      "T[5] = 55, R[5] = 4\n"
      "Maximum total bonus = 55\n",
      // lestrin_out.txt
      "Table 4\n"
      "Table 3\n"
      "Table 1\n",
      // output.txt
      "T[0] = 0\n"
      "T[1] = 15\n"
      "T[2] = 15\n"
      "T[3] = 40\n"
      "T[4] = 55\n"
      "T[5] = 55\n"
      "Maximum total bonus = 55\n",
      {4, 3, 1},
      55,
      "Table 55\n",
  };
  return files;
}

SuiteFiles deriveFiles(const std::vector<std::int32_t>& positions,
                       const std::vector<std::int32_t>& bonuses) {
  const std::size_t n = positions.size();
  std::vector<std::int32_t> T;
  std::vector<std::int32_t> R;
  for (std::size_t i = 0; i <= n; ++i) {
    T.push_back(static_cast<std::int32_t>(
        selection::oracles::bestTotalByExhaustiveSearch(positions, bonuses, i)));
    // Only a strict rise moves R, so a tie keeps the earlier step: totals 0, 15, 15, 40, 55, 55
    // give R = 0, 1, 1, 3, 4, 4.
    R.push_back(i > 0 && T[i] > T[i - 1] ? static_cast<std::int32_t>(i) : i > 0 ? R[i - 1] : 0);
  }
  SuiteFiles files;
  for (std::size_t i = 0; i <= n; ++i) {
    const std::string index = std::to_string(i);
    const std::string total = "T[" + index + "] = " + std::to_string(T[i]);
    files.totals.append(total).append("\n");
    files.choices.append(total).append(", R[").append(index).append("] = ");
    files.choices.append(std::to_string(R[i])).append("\n");
  }
  files.bestTotal = T[n];
  const std::string summary = "Maximum total bonus = " + std::to_string(T[n]) + "\n";
  files.totals += summary;
  files.choices += summary;
  for (std::size_t i = n; i > 0; --i) {
    // R differs from its predecessor exactly where step i raised the total, so R = 0, 1, 1, 3, 4,
    // 4 read from the end lists 4, 3, 1.
    if (R[i] != R[i - 1]) {
      files.listed.push_back(R[i]);
      files.tableList += "Table " + std::to_string(R[i]) + "\n";
    }
  }
  files.summaryAsTable = "Table " + std::to_string(T[n]) + "\n";
  return files;
}

}  // namespace test_support
