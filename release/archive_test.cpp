// The release archive as a user gets it: unpacked into an empty folder, its programs run there
// and write their files byte for byte.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>

#include "test_support/program_checks.h"
#include "test_support/program_run.h"

namespace {

namespace fs = std::filesystem;

// Unpacks the archive into the folder's work folder and returns its top folder there.
fs::path unpack(const test_support::ScratchFolder& folder) {
  const test_support::RunResult run =
      test_support::runCommand({SUITE_TAR, "-xzf", SUITE_ARCHIVE}, folder);
  EXPECT_EQ(run.status, 0) << run.err;
  return folder.work() / SUITE_ARCHIVE_TOP;
}

TEST(Archive, HoldsTheStrippedProgramsTheirPagesTheReadmeAndTheLicence) {
  const test_support::ScratchFolder folder;
  const fs::path top = unpack(folder);
  const std::string man1 = std::string(SUITE_MAN_DIR) + "/man1/";
  const std::set<std::string> expected = {
      "bin/corvane",
      "bin/lestrin",
      "bin/mirrat",
      man1 + "corvane.1",
      man1 + "lestrin.1",
      man1 + "mirrat.1",
      std::string(SUITE_DOC_DIR) + "/README.md",
      std::string(SUITE_DOC_DIR) + "/LICENSE",
  };
  std::set<std::string> found;
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(top)) {
    if (!entry.is_directory()) {
      found.insert(fs::relative(entry.path(), top).string());
    }
  }
  EXPECT_EQ(found, expected);
  for (const char* program : {"corvane", "lestrin", "mirrat"}) {
    SCOPED_TRACE(program);
    const fs::path path = top / "bin" / program;
    EXPECT_NE(fs::status(path).permissions() & fs::perms::owner_exec, fs::perms::none);
    // A stripped program keeps no symbol table, so its section names lack that one.
    EXPECT_EQ(test_support::readFile(path).find(".symtab"), std::string::npos);
  }
}

TEST(Archive, ProgramsRunWhereTheArchiveIsUnpacked) {
  const test_support::ScratchFolder folder;
  const fs::path bin = unpack(folder) / "bin";
  ASSERT_NO_FATAL_FAILURE(test_support::expectRunsTheSuite(bin, folder));
}

}  // namespace
