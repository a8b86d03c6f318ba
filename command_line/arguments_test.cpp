#include "command_line/arguments.h"

#include <gtest/gtest.h>

#include <optional>

namespace {

constexpr command_line::Usage kUsage = {"program", "Does its work.\n", "nothing", "out.txt"};

// A program may be started with no argv[0] at all, or with an empty one: it then does its work,
// and looks at no argument past argc (the sanitizers catch a read past the array).
TEST(HandleArguments, AnEmptyArgvIsNoArgument) {
  const char* const none[] = {nullptr};
  EXPECT_EQ(command_line::handleArguments(0, none, kUsage), std::nullopt);
  const char* const unnamed[] = {"", nullptr};
  EXPECT_EQ(command_line::handleArguments(1, unnamed, kUsage), std::nullopt);
}

}  // namespace
