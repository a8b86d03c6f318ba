#include "selection/compatibility.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <random>
#include <vector>

namespace {

constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();
constexpr std::int32_t kMin = std::numeric_limits<std::int32_t>::min();

TEST(CompatibilitySearch, Cases) {
  // Five tables with gaps of 2 to 7, which stand on their own whatever the built-in instance.
  const std::vector<std::int32_t> five = {8, 10, 15, 22, 26};
  struct Case {
    const char* name;
    std::vector<std::int32_t> positions;
    std::int32_t j;
    std::int32_t expected;
  };
  const Case cases[] = {
      {"five j=0", five, 0, -1},
      {"five j=1, 8 and 10", five, 1, -1},
      {"five j=2", five, 2, 1},
      {"five j=3", five, 3, 2},
      {"five j=4 skips 22, exactly 4 below", five, 4, 2},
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
      {"negative j", five, -1, -1},
      {"j past the end", five, 5, -1},
      {"no positions", {}, 0, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(selection::p(c.j, c.positions), c.expected);
  }
}

// Positions of one shape, n of them, drawn from `random`.
std::vector<std::int32_t> positionsOfShape(int shape, std::size_t n, std::mt19937& random) {
  std::uniform_int_distribution<std::int32_t> small(0, 7);
  std::uniform_int_distribution<std::int32_t> any(kMin, kMax);
  std::vector<std::int32_t> positions;
  std::int32_t position = small(random) - 3;
  for (std::size_t k = 0; k < n; ++k) {
    switch (shape) {
      case 0:  // ascending, ties included
        position += small(random) % 4;
        break;
      case 1:  // clusters of close items, far apart
        position += k % 8 == 0 ? 20 : small(random) % 2;
        break;
      case 2:  // descending, ties included
        position -= small(random) % 3;
        break;
      case 3:  // random order within a narrow range
        position = small(random) * 3 - 10;
        break;
      default: {  // anywhere in the 32-bit range, often within a few units of a limit
        const std::int32_t near = small(random);
        position = near == 0   ? kMin + small(random)
                   : near == 1 ? kMax - small(random)
                               : any(random);
        break;
      }
    }
    positions.push_back(position);
  }
  return positions;
}

TEST(CompatiblePredecessors, EqualTheSearchForEveryItem) {
  std::mt19937 random(1221);
  std::uniform_int_distribution<std::size_t> length(0, 300);
  for (int round = 0; round < 2500; ++round) {
    const int shape = round % 5;
    const std::vector<std::int32_t> positions = positionsOfShape(shape, length(random), random);
    // A count short of the positions leaves the rest unvisited.
    const std::size_t count = round % 7 == 0 ? positions.size() / 2 : positions.size();
    // Carrying each item's own index hands every item the index of its predecessor.
    std::vector<std::int32_t> found;
    selection::forEachValueOfCompatiblePredecessor(positions, count, std::int32_t{-1},
                                                   [&](std::size_t j, std::int32_t a) {
                                                     EXPECT_EQ(j, found.size());
                                                     found.push_back(a);
                                                     return static_cast<std::int32_t>(j);
                                                   });
    std::vector<std::int32_t> expected;
    for (std::size_t j = 0; j < count; ++j) {
      expected.push_back(selection::p(static_cast<std::int32_t>(j), positions));
    }
    SCOPED_TRACE(testing::Message() << "round " << round << ", shape " << shape);
    ASSERT_EQ(found, expected);
    // Each item carries a value of its own; every item gets its predecessor's, or `none`.
    std::vector<std::int64_t> carried;
    selection::forEachValueOfCompatiblePredecessor(
        positions, count, std::int64_t{-7}, [&](std::size_t j, std::int64_t value) {
          carried.push_back(value);
          return std::int64_t{1000} + static_cast<std::int64_t>(j);
        });
    std::vector<std::int64_t> expectedValues;
    expectedValues.reserve(expected.size());
    for (const std::int32_t a : expected) {
      expectedValues.push_back(a < 0 ? -7 : 1000 + a);
    }
    ASSERT_EQ(carried, expectedValues);
  }
}

}  // namespace
