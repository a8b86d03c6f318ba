// corvane run as a user would run it, each time in an empty folder of its own.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "test_support/program_run.h"

namespace {

const std::string kChoicesText =
    "T[0] = 0, R[0] = 0\n"
    "T[1] = 15, R[1] = 1\n"
    "T[2] = 15, R[2] = 1\n"
    "T[3] = 40, R[3] = 3\n"
    "T[4] = 55, R[4] = 4\n"
    "T[5] = 55, R[5] = 4\n"
    "Maximum total bonus = 55\n";

TEST(Corvane, WritesTheChoicesFileSilently) {
  const test_support::ScratchFolder folder;
  const test_support::RunResult run = test_support::runProgram(CORVANE_PATH, folder);
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(test_support::readFile(folder.work() / "corvane_out.txt"), kChoicesText);
}

TEST(Corvane, TruncatesALongerStaleFile) {
  const test_support::ScratchFolder folder;
  test_support::writeFile(folder.work() / "corvane_out.txt",
                          kChoicesText + kChoicesText + "stale tail without a line feed");
  const test_support::RunResult run = test_support::runProgram(CORVANE_PATH, folder);
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(test_support::readFile(folder.work() / "corvane_out.txt"), kChoicesText);
}

TEST(Corvane, ReportsAFileItCannotWrite) {
  for (const test_support::WriteFault& fault : test_support::writeFaults()) {
    SCOPED_TRACE(fault.name);
    const test_support::ScratchFolder folder;
    const std::filesystem::path file = folder.work() / "corvane_out.txt";
    fault.prepare(file);
    const test_support::RunResult run = test_support::runProgram(CORVANE_PATH, folder);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, std::string("corvane: cannot write corvane_out.txt: ") + fault.reason + "\n");
    EXPECT_TRUE(std::filesystem::exists(std::filesystem::symlink_status(file)));
    EXPECT_FALSE(std::filesystem::exists(folder.work() / "missing"));
  }
}

}  // namespace
