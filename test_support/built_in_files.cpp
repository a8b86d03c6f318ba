#include "test_support/built_in_files.h"

#include "selection/compatibility.h"
#include "selection/table_oracles.h"

namespace test_support {

namespace {

struct BuiltInFiles {
  std::string choices;
  std::string tableList;
  std::vector<std::int32_t> listed;
  std::int32_t bestTotal = 0;
  std::string summaryAsTable;
  std::string totals;
};

// T[i] is the best total among the first i items by the exhaustive search, R[i] the latest step
// up to i that raised it; the files spell them as the programs' pages describe.
BuiltInFiles derive() {
  const selection::Instance instance = selection::builtInInstance();
  const std::size_t n = instance.positions.size();
  std::vector<std::int32_t> T;
  std::vector<std::int32_t> R;
  for (std::size_t i = 0; i <= n; ++i) {
    T.push_back(static_cast<std::int32_t>(
        selection::oracles::bestTotalByExhaustiveSearch(instance.positions, instance.bonuses, i)));
    R.push_back(i > 0 && T[i] > T[i - 1] ? static_cast<std::int32_t>(i) : i > 0 ? R[i - 1] : 0);
  }
  BuiltInFiles files;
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
    if (R[i] != R[i - 1]) {
      files.listed.push_back(R[i]);
      files.tableList += "Table " + std::to_string(R[i]) + "\n";
    }
  }
  files.summaryAsTable = "Table " + std::to_string(T[n]) + "\n";
  return files;
}

const BuiltInFiles& builtInFiles() {
  static const BuiltInFiles files = derive();
  return files;
}

}  // namespace

const std::string& builtInChoicesFile() { return builtInFiles().choices; }
const std::string& builtInTableList() { return builtInFiles().tableList; }
const std::vector<std::int32_t>& builtInListedTables() { return builtInFiles().listed; }
std::int32_t builtInBestTotal() { return builtInFiles().bestTotal; }
const std::string& builtInSummaryAsTable() { return builtInFiles().summaryAsTable; }
const std::string& builtInTotalsFile() { return builtInFiles().totals; }

}  // namespace test_support
