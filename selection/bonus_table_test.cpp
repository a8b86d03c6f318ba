#include "selection/bonus_table.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include "selection/compatibility.h"
#include "selection/table_oracles.h"

namespace {

using Sequence = std::vector<std::int32_t>;

// The built-in instance as the recurrence gives it, so that a change of the instance needs no
// change here.
TEST(ComputeMaxBonus, BuiltInInstanceAndNoItems) {
  const selection::Instance instance = selection::builtInInstance();
  EXPECT_EQ(selection::computeMaxBonus(instance.positions, instance.bonuses),
            selection::oracles::tablesAsWritten(instance.positions, instance.bonuses).first);
  EXPECT_EQ(selection::computeMaxBonus({}, {}), Sequence{0});
}

// Only the items with both a position and a bonus count, whichever list is the shorter.
TEST(ComputeMaxBonus, CoversTheItemsThatHaveBothAPositionAndABonus) {
  const Sequence positions = {8, 10, 15, 22, 26};
  EXPECT_EQ(selection::computeMaxBonus(positions, {15, 5, 25}), (Sequence{0, 15, 15, 40}));
  EXPECT_EQ(selection::computeMaxBonus({8, 10}, {15, 5, 25, 15, 5}), (Sequence{0, 15, 15}));
}

// On ascending positions, repeats included, every entry is the best total of any selection.
TEST(ComputeMaxBonus, MatchesExhaustiveSearchOnAscendingPositions) {
  std::mt19937 random(1717);
  for (int round = 0; round < 3000; ++round) {
    const auto [positions, bonuses] = selection::oracles::randomAscendingInstance(random, 10);
    const std::size_t n = positions.size();
    const Sequence T = selection::computeMaxBonus(positions, bonuses);
    ASSERT_EQ(T.size(), n + 1);
    for (std::size_t i = 0; i <= n; ++i) {
      SCOPED_TRACE(testing::Message() << "round " << round << ", T[" << i << "]");
      ASSERT_EQ(T[i], selection::oracles::bestTotalByExhaustiveSearch(positions, bonuses, i));
    }
  }
}

// Any positions, ascending or not, and bonuses up to the 32-bit limits: the table must follow
// the recurrence as written entry for entry, saturation included.
TEST(ComputeMaxBonus, FollowsTheRecurrenceAsWritten) {
  constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();
  constexpr std::int32_t kMin = std::numeric_limits<std::int32_t>::min();
  std::mt19937 random(4021);
  std::uniform_int_distribution<std::size_t> itemCount(0, 40);
  std::uniform_int_distribution<std::int32_t> smallPosition(-30, 30);
  std::uniform_int_distribution<std::int32_t> anyValue(kMin, kMax);
  std::uniform_int_distribution<std::int32_t> smallBonus(-10, 40);
  for (int round = 0; round < 2000; ++round) {
    const bool extreme = round % 4 == 0;
    const std::size_t n = itemCount(random);
    Sequence positions;
    Sequence bonuses;
    for (std::size_t k = 0; k < n; ++k) {
      positions.push_back(extreme ? anyValue(random) : smallPosition(random));
      bonuses.push_back(extreme ? anyValue(random) : smallBonus(random));
    }
    SCOPED_TRACE(testing::Message() << "round " << round);
    ASSERT_EQ(selection::computeMaxBonus(positions, bonuses),
              selection::oracles::tablesAsWritten(positions, bonuses).first);
  }
}

}  // namespace
