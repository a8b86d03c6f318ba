#include "support/error_or.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <system_error>

namespace {

TEST(ErrorOr, HoldsAResultOrItsReason) {
  const support::ErrorOr<std::string> value(std::string("x"));
  ASSERT_TRUE(value);
  EXPECT_EQ(*value, "x");
  EXPECT_FALSE(value.error());

  const support::ErrorOr<std::string> failed(std::make_error_code(std::errc::io_error));
  EXPECT_FALSE(failed);
  EXPECT_EQ(failed.error(), std::errc::io_error);
}

// A result that cannot be made by default, as an owner of a resource is, is held all the same.
TEST(ErrorOr, HoldsAResultWithoutADefault) {
  support::ErrorOr<std::unique_ptr<int>> owner(std::make_unique<int>(7));
  ASSERT_TRUE(owner);
  EXPECT_EQ(**owner, 7);
}

// A clear code given as the reason is still no result.
TEST(ErrorOr, TakesAClearCodeForAnErrorNotAResult) {
  const support::ErrorOr<int> none{std::error_code()};
  EXPECT_FALSE(none);
  EXPECT_EQ(none.error(), std::errc::invalid_argument);
}

TEST(ErrorOrDeathTest, StopsWhenAResultIsReadThatIsNotThere) {
  support::ErrorOr<int> failed(std::make_error_code(std::errc::io_error));
  const support::ErrorOr<int>& constFailed = failed;
  EXPECT_DEATH((void)*failed, "internal error: a result read where there is only the error");
  EXPECT_DEATH((void)*constFailed, "internal error: a result read where there is only the error");
}

}  // namespace
