// The Debian package as a user gets it: unpacked with dpkg-deb into an empty folder, its
// programs run there and write their files byte for byte, and lintian finds nothing.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <sstream>
#include <string>

#include "test_support/program_checks.h"
#include "test_support/program_run.h"

namespace {

namespace fs = std::filesystem;

const char* const kPrograms[] = {"corvane", "lestrin", "mirrat"};

TEST(Deb, HoldsTheProgramsTheirPagesAndTheCopyright) {
  const test_support::ScratchFolder folder;
  const test_support::RunResult run =
      test_support::runCommand({SUITE_DPKG_DEB, "-x", SUITE_DEB, "."}, folder);
  ASSERT_EQ(run.status, 0) << run.err;
  const std::string doc = std::string("usr/share/doc/") + SUITE_PACKAGE + "/";
  std::set<std::string> expected = {doc + "copyright", doc + "changelog.gz"};
  for (const char* program : kPrograms) {
    expected.insert(std::string("usr/bin/") + program);
    expected.insert(std::string("usr/share/man/man1/") + program + ".1.gz");
  }
  std::set<std::string> found;
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(folder.work())) {
    if (!entry.is_directory()) {
      found.insert(fs::relative(entry.path(), folder.work()).string());
    }
  }
  EXPECT_EQ(found, expected);
  for (const char* program : kPrograms) {
    SCOPED_TRACE(program);
    const std::string binary = test_support::readFile(folder.work() / "usr/bin" / program);
    EXPECT_EQ(binary.find(".symtab"), std::string::npos) << "not stripped";
    EXPECT_NE(binary.find(".interp"), std::string::npos) << "not linked against shared libraries";
  }
}

TEST(Deb, ControlFieldsNameThePackageAndItsDependencies) {
  const test_support::ScratchFolder folder;
  const test_support::RunResult run =
      test_support::runCommand({SUITE_DPKG_DEB, "--field", SUITE_DEB}, folder);
  ASSERT_EQ(run.status, 0) << run.err;
  std::istringstream lines(run.out);
  std::set<std::string> fields;
  std::string line;
  while (std::getline(lines, line)) {
    if (!line.empty() && line[0] != ' ') {
      fields.insert(line.substr(0, line.find(':')));
    }
  }
  EXPECT_EQ(fields, (std::set<std::string>{"Package", "Version", "Architecture", "Maintainer",
                                           "Installed-Size", "Depends", "Section", "Priority",
                                           "Description"}));
  EXPECT_NE(run.out.find(std::string("Package: ") + SUITE_PACKAGE + "\n"), std::string::npos);
  EXPECT_NE(run.out.find("Version: " SUITE_VERSION "\n"), std::string::npos);
  EXPECT_NE(run.out.find("libc6 (>= "), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("libstdc++6 (>= "), std::string::npos) << run.out;
}

TEST(Deb, ProgramsRunWhereThePackageIsUnpacked) {
  const test_support::ScratchFolder folder;
  const fs::path root = folder.outside("root");
  fs::create_directory(root);
  ASSERT_EQ(
      test_support::runCommand({SUITE_DPKG_DEB, "-x", SUITE_DEB, root.string()}, folder).status, 0);
  ASSERT_NO_FATAL_FAILURE(test_support::expectRunsTheSuite(root / "usr/bin", folder));
}

TEST(Deb, LintianReportsNoErrorOrWarning) {
  const test_support::ScratchFolder folder;
  const test_support::RunResult run = test_support::runCommand({SUITE_LINTIAN, SUITE_DEB}, folder);
  EXPECT_EQ(run.status, 0) << run.out << run.err;
  std::istringstream lines(run.out);
  std::string line;
  while (std::getline(lines, line)) {
    EXPECT_FALSE(line.rfind("E: ", 0) == 0 || line.rfind("W: ", 0) == 0) << line;
  }
}

}  // namespace
