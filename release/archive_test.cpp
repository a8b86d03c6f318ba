// The release archive as a user gets it: unpacked, its programs run in an empty directory
// and write their files byte for byte. And the README names the release files as this build
// names them.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <set>
#include <string>

#include "test_support/program_checks.h"
#include "test_support/program_run.h"

namespace {

namespace fs = std::filesystem;

// Unpacks the archive beside the work folder, which the programs then have to themselves, and
// returns its top directory there.
fs::path unpack(const test_support::ScratchDirectory& scratch) {
  const fs::path into = scratch.outside("unpacked");
  fs::create_directory(into);
  const test_support::RunResult run =
      test_support::runCommand({SUITE_TAR, "-xzf", SUITE_ARCHIVE, "-C", into.string()}, scratch);
  EXPECT_EQ(run.status, 0) << run.err;
  return into / SUITE_ARCHIVE_TOP;
}

TEST(Archive, HoldsTheStrippedProgramsTheirPagesTheReadmeAndTheLicence) {
  const test_support::ScratchDirectory scratch;
  const fs::path top = unpack(scratch);
  const std::string man1 = std::string(SUITE_MAN_DIR) + "/man1/";
  std::set<std::string> expected = {
      std::string(SUITE_DOC_DIR) + "/README.md",
      std::string(SUITE_DOC_DIR) + "/LICENSE",
      std::string(SUITE_MAN_DIR) + "/man7/selection-suite.7",
  };
  for (const std::string& program : test_support::suitePrograms()) {
    expected.insert({"bin/" + program, man1 + program + ".1"});
  }
  std::set<std::string> found;
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(top)) {
    if (!entry.is_directory()) {
      found.insert(fs::relative(entry.path(), top).string());
    }
  }
  EXPECT_EQ(found, expected);
  for (const std::string& program : test_support::suitePrograms()) {
    SCOPED_TRACE(program);
    const fs::path path = top / "bin" / program;
    EXPECT_NE(fs::status(path).permissions() & fs::perms::owner_exec, fs::perms::none);
    // A stripped program keeps no symbol table, so its section names lack that one.
    EXPECT_EQ(test_support::readFile(path).find(".symtab"), std::string::npos);
  }
}

TEST(Archive, ProgramsRunWhereTheArchiveIsUnpacked) {
  const test_support::ScratchDirectory scratch;
  const fs::path bin = unpack(scratch) / "bin";
  ASSERT_NO_FATAL_FAILURE(test_support::expectRunsSuite(bin, scratch));
}

TEST(Release, ReadmeNamesTheFilesThisBuildPacks) {
  // Each "build/package/<name>" of the README, the version of debian/changelog in its name.
  const std::string readme = test_support::readFile(SUITE_README);
  const std::regex named("build/package/([A-Za-z0-9_.+-]+\\.(deb|tar\\.gz))");
  std::set<std::string> names;
  for (std::sregex_iterator it(readme.begin(), readme.end(), named), end; it != end; ++it) {
    names.insert((*it)[1].str());
  }
  EXPECT_EQ(names, (std::set<std::string>{fs::path(SUITE_DEB).filename().string(),
                                          fs::path(SUITE_ARCHIVE).filename().string()}));
  // And each folder of the unpacked archive that it names, its one top folder.
  const std::string archive = fs::path(SUITE_ARCHIVE).filename().string();
  const std::string top = archive.substr(0, archive.size() - std::string(".tar.gz").size());
  const std::regex folder("[^/A-Za-z0-9_.+-](selection-suite-[A-Za-z0-9_.+-]+)/");
  std::set<std::string> folders;
  for (std::sregex_iterator it(readme.begin(), readme.end(), folder), end; it != end; ++it) {
    folders.insert((*it)[1].str());
  }
  EXPECT_EQ(folders, std::set<std::string>{top});
}

}  // namespace
