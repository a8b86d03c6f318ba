// The literal files of the built-in instance against those derived from it by the exhaustive
// search. A change of the instance (kPositions and kBonuses in selection/compatibility.h) fails
// here, naming the file whose text, and README's and the pages' blocks, must change with it.
#include "test_support/built_in_files.h"

#include <gtest/gtest.h>

#include "selection/compatibility.h"

namespace {

TEST(BuiltInFiles, AgreeWithTheExhaustiveSearchOverTheBuiltInInstance) {
  const selection::Instance instance = selection::builtInInstance();
  const test_support::SuiteFiles derived =
      test_support::deriveFiles(instance.positions, instance.bonuses);
  const test_support::SuiteFiles& literal = test_support::builtInFiles();
  EXPECT_EQ(literal.choices, derived.choices);
  EXPECT_EQ(literal.tableList, derived.tableList);
  EXPECT_EQ(literal.totals, derived.totals);
  EXPECT_EQ(literal.listed, derived.listed);
  EXPECT_EQ(literal.bestTotal, derived.bestTotal);
  EXPECT_EQ(literal.summaryAsTable, derived.summaryAsTable);
}

}  // namespace
