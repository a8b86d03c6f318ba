// The Debian package as a user gets it: unpacked with dpkg-deb into an empty directory, its
// programs run there and write their files byte for byte; they are hardened as Debian builds its
// own, the copyright carries the licence, and lintian reports only what CONTRIBUTING.md explains.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "test_support/program_checks.h"
#include "test_support/program_run.h"

namespace {

namespace fs = std::filesystem;

TEST(Deb, HoldsTheProgramsTheirPagesAndTheCopyright) {
  const test_support::ScratchDirectory scratch;
  const test_support::RunResult run =
      test_support::runCommand({SUITE_DPKG_DEB, "-x", SUITE_DEB, "."}, scratch);
  ASSERT_EQ(run.status, 0) << run.err;
  const std::string doc = std::string("usr/share/doc/") + SUITE_PACKAGE + "/";
  // The README as the install puts it there, compressed by dh_compress; the licence is in the
  // copyright.
  std::set<std::string> expected = {doc + "copyright", doc + "changelog.gz", doc + "README.md.gz",
                                    "usr/share/man/man7/selection-suite.7.gz"};
  for (const std::string& program : test_support::suitePrograms()) {
    expected.insert(std::string("usr/bin/") + program);
    expected.insert(std::string("usr/share/man/man1/") + program + ".1.gz");
  }
  std::set<std::string> found;
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(scratch.work())) {
    if (!entry.is_directory()) {
      found.insert(fs::relative(entry.path(), scratch.work()).string());
    }
  }
  EXPECT_EQ(found, expected);
  for (const std::string& program : test_support::suitePrograms()) {
    SCOPED_TRACE(program);
    const std::string binary = test_support::readFile(scratch.work() / "usr/bin" / program);
    EXPECT_EQ(binary.find(".symtab"), std::string::npos) << "not stripped";
    EXPECT_NE(binary.find(".interp"), std::string::npos) << "not linked against shared libraries";
  }
}

TEST(Deb, ControlFieldsNameThePackageAndItsDependencies) {
  const test_support::ScratchDirectory scratch;
  const test_support::RunResult run =
      test_support::runCommand({SUITE_DPKG_DEB, "--field", SUITE_DEB}, scratch);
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
  const test_support::ScratchDirectory scratch;
  const fs::path root = scratch.outside("root");
  fs::create_directory(root);
  ASSERT_EQ(
      test_support::runCommand({SUITE_DPKG_DEB, "-x", SUITE_DEB, root.string()}, scratch).status,
      0);
  ASSERT_NO_FATAL_FAILURE(test_support::expectRunsSuite(root / "usr/bin", scratch));
}

TEST(Deb, LintianReportsOnlyTagsThatContributingExplains) {
  const test_support::ScratchDirectory scratch;
  // lintian leaves some of its temporary files behind: they go in the scratch folder.
  const fs::path temporary = scratch.outside("tmp");
  fs::create_directory(temporary);
  const test_support::RunResult run =
      test_support::runCommand({"/usr/bin/env", "TMPDIR=" + temporary.string(), SUITE_LINTIAN, "-I",
                                "--pedantic", SUITE_CHANGES},
                               scratch);
  EXPECT_EQ(run.status, 0) << run.out << run.err;
  const std::string contributing = test_support::readFile(SUITE_CONTRIBUTING);
  // A tag line reads "<letter>: <package>[ <type>]: <tag> [<detail>]".
  const std::regex tagLine("^[A-Z]: [^:]+: ([a-z0-9][a-z0-9-]+)");
  std::istringstream lines(run.out);
  std::string line;
  while (std::getline(lines, line)) {
    std::smatch tag;
    if (std::regex_search(line, tag, tagLine)) {
      EXPECT_NE(contributing.find("`" + tag[1].str() + "`"), std::string::npos)
          << "CONTRIBUTING.md does not explain " << line;
    }
  }
}

TEST(Deb, CopyrightGivesTheLicenceAsLicenseDoes) {
  const test_support::ScratchDirectory scratch;
  ASSERT_EQ(test_support::runCommand({SUITE_DPKG_DEB, "-x", SUITE_DEB, "."}, scratch).status, 0);
  const std::string copyright =
      test_support::readFile(scratch.work() / "usr/share/doc" / SUITE_PACKAGE / "copyright");
  const std::string license = test_support::readFile(SUITE_LICENSE);
  // LICENSE: a title, the copyright line, then the text; the copyright file indents the text by
  // one space and writes its empty lines as " .".
  const std::string holder = "Copyright 2026 The selection suite authors\n\n";
  const std::size_t text = license.find(holder);
  ASSERT_NE(text, std::string::npos) << license;
  EXPECT_NE(copyright.find("\nFiles: *\nCopyright: 2026 The selection suite authors\n"
                           "License: Expat\n"),
            std::string::npos)
      << copyright;
  const std::string stanza = "\nLicense: Expat\n ";
  const std::size_t start = copyright.find(stanza);
  ASSERT_NE(start, std::string::npos) << copyright;
  std::istringstream lines(copyright.substr(start + stanza.size() - 1));
  std::string unindented;
  std::string line;
  while (std::getline(lines, line) && !line.empty() && line[0] == ' ') {
    unindented += (line == " ." ? "" : line.substr(1)) + "\n";
  }
  EXPECT_EQ(unindented, license.substr(text + holder.size()));
}

// hardening-check's verdict on a feature, after "<feature>: ".
struct Verdict {
  std::string feature;
  std::string verdict;
};

std::vector<Verdict> verdictsOn(const std::string& output) {
  std::vector<Verdict> verdicts;
  std::istringstream lines(output);
  std::string line;
  while (std::getline(lines, line)) {
    const std::size_t colon = line.find(": ");
    if (line.rfind(' ', 0) == 0 && colon != std::string::npos) {
      verdicts.push_back({line.substr(1, colon - 1), line.substr(colon + 2)});
    }
  }
  return verdicts;
}

TEST(Deb, HardeningCheckFindsEveryFeatureThisDebianCanGive) {
  if (std::string(SUITE_HARDENING_CHECK).empty()) {
    GTEST_SKIP() << "hardening-check is missing: it comes with Debian's devscripts package";
  }
  const test_support::ScratchDirectory scratch;
  ASSERT_EQ(test_support::runCommand({SUITE_DPKG_DEB, "-x", SUITE_DEB, "."}, scratch).status, 0);
  for (const std::string& program : test_support::suitePrograms()) {
    SCOPED_TRACE(program);
    const test_support::RunResult run = test_support::runCommand(
        {SUITE_HARDENING_CHECK, (scratch.work() / "usr/bin" / program).string()}, scratch);
    const std::vector<Verdict> verdicts = verdictsOn(run.out);
    ASSERT_EQ(verdicts.size(), 7u) << run.out << run.err;
    for (const Verdict& v : verdicts) {
      // No probe to find where every stack frame is smaller than a page; and no program linked
      // against Debian 12's C start files, which carry no IBT or SHSTK mark, is marked for
      // control flow protection, though every unit of ours is compiled with it (blhc's test on
      // the build log, the next one, holds every compile to the flags).
      const bool accepted =
          v.verdict.rfind("yes", 0) == 0 ||
          (v.feature == "Stack clash protection" && v.verdict.rfind("unknown", 0) == 0) ||
          (v.feature == "Control flow integrity" && v.verdict == "no, not found!");
      EXPECT_TRUE(accepted) << v.feature << ": " << v.verdict;
    }
  }
}

// blhc checks dpkg-buildpackage's log as Debian's QA checks the buildds': every compile and link
// must carry the flags of dpkg-buildflags with every hardening feature on, bindnow included
// (--all). --debian leaves out -fPIE and -pie, which dpkg-buildflags does not give where the
// compiler builds position-independent programs by default, as on amd64 (debian/README.source).
TEST(Deb, BuildLogShowsTheHardeningFlagsOnEveryCompileAndLink) {
  if (std::string(SUITE_BLHC).empty()) {
    GTEST_SKIP() << "blhc is missing: it comes with Debian's blhc package";
  }
  const test_support::ScratchDirectory scratch;
  const test_support::RunResult run =
      test_support::runCommand({SUITE_BLHC, "--all", "--debian", SUITE_BUILD_LOG}, scratch);
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "") << "in " << SUITE_BUILD_LOG;
  EXPECT_EQ(run.err, "");
}

}  // namespace
