#include "test_support/program_checks.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "selection/compatibility.h"
#include "test_support/built_in_files.h"

namespace test_support {

void expectWritesFile(const std::string& program, const std::string& fileName,
                      const std::string& text, const FolderSetup& setup) {
  const std::string staleContents[] = {"", text + text + "a stale tail without a line feed"};
  for (const std::string& stale : staleContents) {
    SCOPED_TRACE(stale.empty() ? "a fresh folder" : "over a longer stale file");
    const ScratchFolder folder;
    if (setup) {
      setup(folder);
    }
    if (!stale.empty()) {
      writeFile(folder.work() / fileName, stale);
    }
    const RunResult run = runProgram(program, folder);
    ASSERT_EQ(run.status, 0);
    ASSERT_EQ(run.out, "");
    ASSERT_EQ(run.err, "");
    ASSERT_EQ(readFile(folder.work() / fileName), text);
  }
}

void expectReportsWriteFaults(const std::string& program, const std::string& fileName,
                              const FolderSetup& setup) {
  const std::string programName = std::filesystem::path(program).filename().string();
  for (const WriteFault& fault : writeFaults()) {
    SCOPED_TRACE(fault.name);
    const ScratchFolder folder;
    if (setup) {
      setup(folder);
    }
    const std::filesystem::path file = folder.work() / fileName;
    fault.prepare(file);
    const RunResult run = runProgram(program, folder);
    ASSERT_EQ(run.status, 1);
    ASSERT_EQ(run.out, "");
    std::string message = programName;
    message.append(": cannot write ").append(fileName).append(": ").append(fault.reason) += '\n';
    ASSERT_EQ(run.err, message);
    ASSERT_TRUE(std::filesystem::exists(std::filesystem::symlink_status(file)));
    ASSERT_FALSE(std::filesystem::exists(folder.work() / "missing"));
  }
}

void expectArguments(const std::string& program, const std::string& fileName) {
  const std::string name = std::filesystem::path(program).filename().string();
  const std::string refusal = "; try '" + name + " --help'\n";
  struct Case {
    std::vector<std::string> arguments;
    int status;
    std::string out;  // for --help, how the usage starts
    std::string err;
  };
  const Case cases[] = {
      {{"--help"}, 0, "usage: " + name + " [--help | --version]\n", ""},
      {{"--version"}, 0, name + " (selection suite) " SUITE_VERSION "\n", ""},
      {{"x"}, 2, "", name + ": unexpected argument 'x'" + refusal},
      {{""}, 2, "", name + ": unexpected argument ''" + refusal},
      {{"-h"}, 2, "", name + ": unexpected argument '-h'" + refusal},
      {{"--help=yes"}, 2, "", name + ": unexpected argument '--help=yes'" + refusal},
      {{"--help", "x"}, 2, "", name + ": unexpected argument 'x'" + refusal},
      {{"--version", "--help"}, 2, "", name + ": unexpected argument '--help'" + refusal},
      {{"a\nb\tc"}, 2, "", name + ": unexpected argument 'a\\x0ab\\x09c'" + refusal},
  };
  for (const Case& c : cases) {
    std::vector<std::string> command = {program};
    command.insert(command.end(), c.arguments.begin(), c.arguments.end());
    SCOPED_TRACE(testing::Message()
                 << '\'' << c.arguments.front() << "' and " << c.arguments.size() - 1 << " more");
    const ScratchFolder folder;
    writeFile(folder.work() / fileName, "an earlier file\n");
    const RunResult run = runCommand(command, folder);
    ASSERT_EQ(run.status, c.status);
    ASSERT_EQ(run.err, c.err);
    if (c.status == 0 && c.arguments.front() == "--help") {
      ASSERT_EQ(run.out.rfind(c.out, 0), 0u) << run.out;
      ASSERT_NE(run.out.find(fileName), std::string::npos) << run.out;
      ASSERT_NE(run.out.find(name + "(1)"), std::string::npos) << run.out;
    } else {
      ASSERT_EQ(run.out, c.out);
    }
    ASSERT_EQ(readFile(folder.work() / fileName), "an earlier file\n");
    ASSERT_EQ(entriesIn(folder.work()), 1u);
  }
}

void linkToAFileElsewhere(const ScratchFolder& folder, const std::string& name) {
  std::filesystem::create_directory(folder.outside("elsewhere"));
  std::filesystem::create_symlink("../elsewhere/" + name, folder.work() / name);
}

void expectRunsTheSuite(const std::filesystem::path& bin, const ScratchFolder& folder) {
  for (const std::string& program : suitePrograms()) {
    SCOPED_TRACE(program);
    const RunResult run = runProgram((bin / program).string(), folder);
    ASSERT_EQ(run.status, 0);
    ASSERT_EQ(run.out, "");
    ASSERT_EQ(run.err, "");
  }
  ASSERT_EQ(readFile(folder.work() / "corvane_out.txt"), kBuiltInChoicesFile);
  ASSERT_EQ(readFile(folder.work() / "lestrin_out.txt"), kBuiltInTableList);
  ASSERT_EQ(readFile(folder.work() / "output.txt"), kBuiltInTotalsFile);
}

void expectDocumented(const std::string& page, const std::string& text,
                      const std::vector<std::string>& messages) {
  const std::string readme = readFile(SUITE_README);
  const std::string manual = readFile(page);
  EXPECT_NE(readme.find("```\n" + text + "```\n"), std::string::npos) << "README.md lacks\n"
                                                                      << text;
  EXPECT_NE(manual.find(".EX\n" + text + ".EE\n"), std::string::npos) << page << " lacks\n" << text;
  for (const std::string& message : messages) {
    EXPECT_NE(readme.find("\n" + message), std::string::npos) << "README.md lacks " << message;
    EXPECT_NE(manual.find("\n" + message), std::string::npos) << page << " lacks " << message;
  }
}

namespace {

// "8, 10, 15, 22 and 26", as the prose lists numbers.
template <typename Numbers>
std::string listed(const Numbers& numbers) {
  std::string text;
  for (std::size_t k = 0; k < numbers.size(); ++k) {
    text += k == 0 ? "" : k + 1 == numbers.size() ? " and " : ", ";
    text += std::to_string(numbers[k]);
  }
  return text;
}

// The text with every run of white space, line breaks included, as one space.
std::string asOneLine(const std::string& text) {
  std::string line;
  for (const char c : text) {
    const bool space = c == ' ' || c == '\n';
    if (!space || (!line.empty() && line.back() != ' ')) {
      line += space ? ' ' : c;
    }
  }
  return line;
}

}  // namespace

void expectDescribesTheInstance(const std::string& page) {
  const std::string positions = "positions " + listed(selection::kPositions);
  const std::string bonuses = "bonuses " + listed(selection::kBonuses);
  for (const std::string& document : {std::string(SUITE_README), page}) {
    const std::string prose = asOneLine(readFile(document));
    EXPECT_NE(prose.find(positions), std::string::npos) << document << " lacks " << positions;
    EXPECT_NE(prose.find(bonuses), std::string::npos) << document << " lacks " << bonuses;
  }
}

}  // namespace test_support
