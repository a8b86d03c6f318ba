#include "test_support/program_checks.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace test_support {

void expectWritesFile(const std::string& program, const std::string& fileName,
                      const std::string& text, FolderSetup setup) {
  const std::string staleContents[] = {"", text + text + "a stale tail without a line feed"};
  for (const std::string& stale : staleContents) {
    SCOPED_TRACE(stale.empty() ? "a fresh folder" : "over a longer stale file");
    const ScratchFolder folder;
    if (setup != nullptr) {
      setup(folder);
    }
    if (!stale.empty()) {
      writeFile(folder.work() / fileName, stale);
    }
    const RunResult run = runProgram(program, folder);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(readFile(folder.work() / fileName), text);
  }
}

void expectReportsWriteFaults(const std::string& program, const std::string& fileName,
                              FolderSetup setup) {
  const std::string programName = std::filesystem::path(program).filename().string();
  for (const WriteFault& fault : writeFaults()) {
    SCOPED_TRACE(fault.name);
    const ScratchFolder folder;
    if (setup != nullptr) {
      setup(folder);
    }
    const std::filesystem::path file = folder.work() / fileName;
    fault.prepare(file);
    const RunResult run = runProgram(program, folder);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "");
    std::string message = programName;
    message.append(": cannot write ").append(fileName).append(": ").append(fault.reason) += '\n';
    EXPECT_EQ(run.err, message);
    EXPECT_TRUE(std::filesystem::exists(std::filesystem::symlink_status(file)));
    EXPECT_FALSE(std::filesystem::exists(folder.work() / "missing"));
  }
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

}  // namespace test_support
