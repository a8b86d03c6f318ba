/*
 * Runs saturatingAdd over a table of operand pairs and compares each result with the sum listed
 * beside it.
 */
#include "selection/arithmetic.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

namespace {

constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();
constexpr std::int32_t kMin = std::numeric_limits<std::int32_t>::min();

TEST(SaturatingAdd, StopsAtTheLimits) {
  struct Case {
    std::int32_t a;
    std::int32_t b;
    std::int32_t sum;
  };
  // Operands of opposite sign cannot overflow, so kMax + kMin is exactly -1; kMax - 1 plus 1
  // reaches the limit without clamping.
  const Case cases[] = {
      {15, 25, 40},       {-7, 3, -4},         {kMax, 0, kMax},      {kMax, 1, kMax},
      {kMax, kMax, kMax}, {1, kMax, kMax},     {kMin, -1, kMin},     {kMin, kMin, kMin},
      {kMax, kMin, -1},   {kMax - 1, 1, kMax}, {kMin + 1, -1, kMin},
  };
  for (const Case& c : cases) {
    // All cases share one expectation, so the trace tells which operands failed.
    SCOPED_TRACE(testing::Message() << c.a << " + " << c.b);
    EXPECT_EQ(selection::saturatingAdd(c.a, c.b), c.sum);
  }
}

}  // namespace
