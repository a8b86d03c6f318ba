#include "selection/compatibility.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <vector>

namespace {

constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();
constexpr std::int32_t kMin = std::numeric_limits<std::int32_t>::min();

TEST(CompatibilitySearch, Cases) {
  const std::vector<std::int32_t> builtIn(selection::kPositions.begin(),
                                          selection::kPositions.end());
  struct Case {
    const char* name;
    std::vector<std::int32_t> positions;
    std::int32_t j;
    std::int32_t expected;
  };
  const Case cases[] = {
      {"built-in j=0", builtIn, 0, -1},
      {"built-in j=1, 8 and 10", builtIn, 1, -1},
      {"built-in j=2", builtIn, 2, 1},
      {"built-in j=3", builtIn, 3, 2},
      {"built-in j=4 skips 22, exactly 4 below", builtIn, 4, 2},
      {"j=0 alone", {5}, 0, -1},
      {"equal positions", {3, 3}, 1, -1},
      {"gap of exactly 4", {0, 4}, 1, -1},
      {"gap of 5", {0, 5}, 1, 0},
      {"nearest of several compatible", {0, 1, 2, 20}, 3, 2},
      {"non-ascending skips failing items", {0, 20, 18, 10}, 3, 0},
      {"non-ascending takes the largest index", {10, 1, 12}, 2, 1},
      {"within 4 of the minimum", {kMin, kMin + 3}, 1, -1},
      {"minimum and 4 above", {kMin, kMin + 4}, 1, -1},
      {"minimum and 5 above", {kMin, kMin + 5}, 1, 0},
      {"both at the minimum", {kMin, kMin}, 1, -1},
      {"maximum and 4 below", {kMax - 4, kMax}, 1, -1},
      {"maximum and 5 below", {kMax - 5, kMax}, 1, 0},
      {"minimum below maximum", {kMin, kMax}, 1, 0},
      {"maximum above minimum", {kMax, kMin}, 1, -1},
      {"negative j", builtIn, -1, -1},
      {"j past the end", builtIn, 5, -1},
      {"no positions", {}, 0, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(selection::p(c.j, c.positions), c.expected);
  }
}

}  // namespace
