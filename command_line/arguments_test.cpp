#include "command_line/arguments.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <filesystem>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>

#include "test_support/program_run.h"
#include "text_file/output_file.h"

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

// The work's own status comes back as it is, and nothing is printed.
TEST(RunWork, ReturnsTheStatusOfTheWork) {
  for (const int status : {0, 1}) {
    SCOPED_TRACE(status);
    testing::internal::CaptureStderr();
    EXPECT_EQ(command_line::runWork("program", "out.txt", [status] { return status; }), status);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  }
}

// What the work throws while a line is made, with the output's new file under way and no name
// of its own yet, is one line and status 1, and nothing is left beside the earlier file, which
// stays as it was.
TEST(RunWork, EndsAnExceptionInOneLineAndLeavesNoHiddenFile) {
  struct Case {
    const char* name;
    void (*fail)();
    std::string reason;
  };
  const Case cases[] = {
      {"std::bad_alloc", [] { throw std::bad_alloc(); }, "Cannot allocate memory"},
      {"another std::exception",
       [] { throw std::length_error("a line\nthat is \x1b[2Jlong\x7f\x9b"); },
       R"(a line\x0athat is \x1b[2Jlong\x7f\x9b)"},
      {"what is no std::exception", [] { throw 42; }, "Unknown exception"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const test_support::ScratchDirectory scratch;
    const std::filesystem::path path = scratch.work() / "out.txt";
    test_support::writeFile(path, test_support::kEarlierResult);
    std::size_t entriesWhenThrown = 0;
    testing::internal::CaptureStderr();
    const int status = command_line::runWork("program", "out.txt", [&] {
      const text_file::WriteFailure failure =
          text_file::writeLines(path.c_str(), 3, [&](std::size_t k, std::string& line) {
            if (k == 2) {
              entriesWhenThrown = test_support::entriesIn(scratch.work());
              c.fail();
            }
            line = "a line\n";
          });
      return failure ? 1 : 0;
    });
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "program: cannot write out.txt: " + c.reason + "\n");
    EXPECT_EQ(status, 1);
    EXPECT_EQ(entriesWhenThrown, 1u);
    EXPECT_EQ(test_support::readFile(path), test_support::kEarlierResult);
    EXPECT_EQ(test_support::entriesIn(scratch.work()), 1u);
  }
}

}  // namespace
