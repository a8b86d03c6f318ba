#include "selection/tables.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include "selection/compatibility.h"
#include "selection/table_oracles.h"

namespace {

using Sequence = std::vector<std::int32_t>;

constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();

// The built-in instance as the recurrence gives it, so that a change of the instance needs no
// change here; README.md and the pages show the result, and their tests check it.
TEST(ComputeMaxBonusAndChoices, BuiltInInstance) {
  const selection::Instance instance = selection::builtInInstance();
  EXPECT_EQ(selection::computeMaxBonusAndChoices(instance.positions, instance.bonuses),
            selection::oracles::tablesAsWritten(instance.positions, instance.bonuses));
}

TEST(ComputeMaxBonusAndChoices, SmallCases) {
  struct Case {
    const char* name;
    Sequence positions;
    Sequence bonuses;
    Sequence T;
    Sequence R;
  };
  const Case cases[] = {
      {"no items", {}, {}, {0}, {0}},
      {"a tie is not taken", {1, 10}, {5, 0}, {0, 5, 5}, {0, 1, 1}},
      {"a tie with an incompatible item", {1, 3}, {5, 5}, {0, 5, 5}, {0, 1, 1}},
      {"R names items no best selection holds", {0, 3, 10}, {5, 6, 1}, {0, 5, 6, 7}, {0, 1, 2, 3}},
      {"zero and negative bonuses never take", {0, 10, 20}, {0, -3, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}},
      {"negative bonus after a taken item", {0, 10}, {4, -1}, {0, 4, 4}, {0, 1, 1}},
      {"sum saturates at the maximum", {0, 10}, {kMax, 1}, {0, kMax, kMax}, {0, 1, 1}},
      {"saturated sums tie",
       {0, 10, 20},
       {kMax - 1, 5, 1},
       {0, kMax - 1, kMax, kMax},
       {0, 1, 2, 2}},
      {"bonuses beyond the positions are unused", {0}, {3, 9}, {0, 3}, {0, 1}},
      {"positions without a bonus are not items", {0, 10}, {3}, {0, 3}, {0, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto [T, R] = selection::computeMaxBonusAndChoices(c.positions, c.bonuses);
    EXPECT_EQ(T, c.T);
    EXPECT_EQ(R, c.R);
  }
}

TEST(ComputeMaxBonusAndChoices, MatchesExhaustiveSearchOnRandomInstances) {
  std::mt19937 random(20261221);
  for (int round = 0; round < 3000; ++round) {
    const auto [positions, bonuses] = selection::oracles::randomAscendingInstance(random, 10);
    const std::size_t n = positions.size();
    const auto [T, R] = selection::computeMaxBonusAndChoices(positions, bonuses);
    ASSERT_EQ(T.size(), n + 1);
    ASSERT_EQ(R.size(), n + 1);
    for (std::size_t i = 0; i <= n; ++i) {
      SCOPED_TRACE(testing::Message() << "round " << round << ", T[" << i << "]");
      ASSERT_EQ(T[i], selection::oracles::bestTotalByExhaustiveSearch(positions, bonuses, i));
      // R[i] names the latest step up to i that raised the total.
      ASSERT_LE(R[i], static_cast<std::int32_t>(i));
      if (R[i] > 0) {
        const auto k = static_cast<std::size_t>(R[i]);
        ASSERT_GT(T[k], T[k - 1]);
        ASSERT_EQ(T[i], T[k]);
      } else {
        ASSERT_EQ(T[i], 0);
      }
    }
  }
}

// The recurrence as written, step by step with the plain search p, on instances of up to 300
// items, some with long stretches where no item is taken.
TEST(ComputeMaxBonusAndChoices, RecordsEveryStepThatRaisesTheTotal) {
  std::mt19937 random(1231);
  std::uniform_int_distribution<std::size_t> itemCount(0, 300);
  std::uniform_int_distribution<std::int32_t> gap(0, 7);
  std::uniform_int_distribution<std::int32_t> bonus(-5, 30);
  std::uniform_int_distribution<int> rare(0, 40);
  for (int round = 0; round < 600; ++round) {
    const std::size_t n = itemCount(random);
    Sequence positions;
    Sequence bonuses;
    std::int32_t position = 0;
    for (std::size_t k = 0; k < n; ++k) {
      position += gap(random);
      positions.push_back(position);
      // Every other round, most items are worth nothing and the total stays put for long.
      bonuses.push_back(round % 2 == 0 || rare(random) == 0 ? bonus(random) : 0);
    }
    SCOPED_TRACE(testing::Message() << "round " << round << ", " << n << " items");
    ASSERT_EQ(selection::computeMaxBonusAndChoices(positions, bonuses),
              selection::oracles::tablesAsWritten(positions, bonuses));
  }
}

}  // namespace
