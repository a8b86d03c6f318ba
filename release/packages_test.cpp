// debian_packages.txt against debian/control: the package workflow, which runs
// dpkg-buildpackage, has every package that Build-Depends names, and the package build's own
// run of the tests has every package that the test workflow's tests need.
#include <gtest/gtest.h>

#include <iterator>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include "test_support/program_run.h"

namespace {

using test_support::readFile;

// The names of the packages that debian/control's Build-Depends lists, without their versions
// and build profiles; debhelper-compat stands for debhelper, which provides it.
std::set<std::string> buildDepends() {
  const std::string control = readFile(SUITE_CONTROL);
  std::smatch field;
  // The field runs on over the lines that start with white space.
  if (!std::regex_search(control, field, std::regex("\nBuild-Depends:((.|\n[ \t])*)"))) {
    ADD_FAILURE() << "debian/control has no Build-Depends:\n" << control;
    return {};
  }
  std::set<std::string> names;
  const std::string list = field[1].str();
  const std::regex name("(^|,)\\s*([a-z0-9][a-z0-9+.-]+)");
  for (std::sregex_iterator it(list.begin(), list.end(), name), end; it != end; ++it) {
    const std::string package = (*it)[2].str();
    names.insert(package == "debhelper-compat" ? "debhelper" : package);
  }
  return names;
}

// The packages of a workflow's line of debian_packages.txt, "<workflow>: <package>...".
std::set<std::string> workflowPackages(const std::string& workflow) {
  std::istringstream lines(readFile(SUITE_PACKAGES));
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind(workflow + ":", 0) == 0) {
      std::istringstream words(line.substr(workflow.size() + 1));
      return {std::istream_iterator<std::string>(words), std::istream_iterator<std::string>()};
    }
  }
  ADD_FAILURE() << "debian_packages.txt has no line for the " << workflow << " workflow";
  return {};
}

TEST(DebianPackages, ThePackageWorkflowHasEveryBuildDependency) {
  const std::set<std::string> depends = buildDepends();
  ASSERT_FALSE(depends.empty());
  const std::set<std::string> line = workflowPackages("package");
  for (const std::string& package : depends) {
    EXPECT_EQ(line.count(package), 1u) << "Build-Depends names " << package
                                       << ", which the package line of debian_packages.txt lacks";
  }
}

TEST(DebianPackages, BuildDependsHasWhatTheTestsNeed) {
  const std::set<std::string> depends = buildDepends();
  // Build-Depends never names build-essential, which brings the compiler.
  const std::set<std::string> implied = {"g++"};
  for (const std::string& package : workflowPackages("test")) {
    EXPECT_TRUE(depends.count(package) == 1 || implied.count(package) == 1)
        << "the test line of debian_packages.txt names " << package
        << ", which Build-Depends lacks";
  }
}

}  // namespace
