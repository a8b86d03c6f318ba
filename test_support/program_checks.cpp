#include "test_support/program_checks.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include "test_support/built_in_files.h"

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
    ASSERT_EQ(run.status, 0);
    ASSERT_EQ(run.out, "");
    ASSERT_EQ(run.err, "");
    ASSERT_EQ(readFile(folder.work() / fileName), text);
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
  const std::string unwritable = name + ": cannot write standard output: No space left on device\n";
  struct Case {
    std::vector<std::string> arguments;
    int status;
    std::string out;  // for a help row, how the usage starts
    std::string err;
    bool help = false;            // prints the usage, the same for every help row
    bool toFullDevice = false;    // standard output is /dev/full
  };
  const auto refused = [&name, &refusal](const std::string& shown) {
    return name + ": unexpected argument '" + shown + "'" + refusal;
  };
  const std::string usage = "usage: " + name + " [-h | --help | --version]\n";
  const Case cases[] = {
      {{"--help"}, 0, usage, "", true},
      {{"-h"}, 0, usage, "", true},
      {{"--version"}, 0, name + " (selection suite) " SUITE_VERSION "\n", ""},
      {{"x"}, 2, "", refused("x")},
      {{""}, 2, "", refused("")},
      {{"-hx"}, 2, "", refused("-hx")},
      {{"--h"}, 2, "", refused("--h")},
      {{"--help=yes"}, 2, "", refused("--help=yes")},
      {{"--version=1"}, 2, "", refused("--version=1")},
      {{"--versionx"}, 2, "", refused("--versionx")},
      {{"--help", "x"}, 2, "", refused("x")},
      {{"-h", "--version"}, 2, "", refused("--version")},
      {{"--version", "--help"}, 2, "", refused("--help")},
      // Bytes a terminal could act on are shown as \xHH; printable UTF-8 as it is.
      {{"a\nb\tc"}, 2, "", refused("a\\x0ab\\x09c")},
      {{"\x1b[2J"}, 2, "", refused("\\x1b[2J")},
      {{"\x1f \x20~\x7f"}, 2, "", refused("\\x1f  ~\\x7f")},
      {{"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x99\x82"}, 2, "",
       refused("caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x99\x82")},
      {{"\xc2\x9b" "2J"}, 2, "", refused("\\xc2\\x9b2J")},
      {{"\x9b" "2J"}, 2, "", refused("\\x9b2J")},
      {{"\xc2\x80|\xc2\x9f|\xc2\xa0"}, 2, "", refused("\\xc2\\x80|\\xc2\\x9f|\xc2\xa0")},
      {{"abc\xe2\x80\xae" "fed"}, 2, "", refused("abc\\xe2\\x80\\xaefed")},
      {{"\xe2\x80\x8e\xe2\x80\x8f\xe2\x80\xaa\xe2\x81\xa6\xe2\x81\xa9\xd8\x9c\xe2\x80\xab"}, 2, "",
       refused("\\xe2\\x80\\x8e\\xe2\\x80\\x8f\\xe2\\x80\\xaa\\xe2\\x81\\xa6\\xe2\\x81\\xa9\\xd8\\x9c\\xe2\\x80\\xab")},
      {{"\xe2\x80\xad\xe2\x80\xaf\xe2\x81\xa5\xe2\x81\xaa"}, 2, "",
       refused("\\xe2\\x80\\xad\xe2\x80\xaf\xe2\x81\xa5\xe2\x81\xaa")},
      // Not well-formed: a lone continuation byte, an overlong form, a surrogate, a code point
      // above U+10FFFF, bytes that never occur, a sequence cut short.
      {{"\x80|\xc0\xaf|\xe0\x9f\xbf|\xed\xa0\x80|\xf4\x90\x80\x80|\xfe\xff|\xe2\x82"}, 2, "",
       refused("\\x80|\\xc0\\xaf|\\xe0\\x9f\\xbf|\\xed\\xa0\\x80|\\xf4\\x90\\x80\\x80|"
               "\\xfe\\xff|\\xe2\\x82")},
      {{"--help"}, 1, "", unwritable, false, true},
      {{"-h"}, 1, "", unwritable, false, true},
      {{"--version"}, 1, "", unwritable, false, true},
  };
  // Traces show the arguments with every byte outside printable ASCII as \xHH, so that the
  // test's own output reaches the terminal as safely as the programs' does.
  const auto traced = [](const std::vector<std::string>& arguments) {
    std::string shown;
    for (const std::string& argument : arguments) {
      shown += " '";
      for (const char byte : argument) {
        const auto value = static_cast<unsigned char>(byte);
        if (value >= 0x20 && value < 0x7f) {
          shown += byte;
        } else {
          shown += "\\x";
          shown += "0123456789abcdef"[value >> 4];
          shown += "0123456789abcdef"[value & 15];
        }
      }
      shown += '\'';
    }
    return shown;
  };
  std::string helpText;
  for (const Case& c : cases) {
    std::vector<std::string> command = {program};
    if (c.toFullDevice) {
      command = {"/bin/sh", "-c", "exec \"$0\" \"$@\" >/dev/full", program};
    }
    command.insert(command.end(), c.arguments.begin(), c.arguments.end());
    SCOPED_TRACE(testing::Message() << traced(c.arguments)
                                    << (c.toFullDevice ? " to /dev/full" : ""));
    const ScratchFolder folder;
    writeFile(folder.work() / fileName, "an earlier file\n");
    const RunResult run = runCommand(command, folder);
    ASSERT_EQ(run.status, c.status);
    ASSERT_EQ(run.err, c.err);
    if (c.help) {
      ASSERT_EQ(run.out.rfind(c.out, 0), 0u) << run.out;
      ASSERT_NE(run.out.find(fileName), std::string::npos) << run.out;
      ASSERT_NE(run.out.find(name + "(1)"), std::string::npos) << run.out;
      std::istringstream lines(run.out);
      for (std::string line; std::getline(lines, line);) {
        ASSERT_LE(line.size(), 80u) << line;  // the usage is ASCII: a byte is a column
      }
      if (helpText.empty()) {
        helpText = run.out;
      }
      ASSERT_EQ(run.out, helpText);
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
  for (const char* program : {"corvane", "lestrin", "mirrat"}) {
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
  ASSERT_NE(readme.find("```\n" + text + "```\n"), std::string::npos) << "README.md lacks\n"
                                                                      << text;
  ASSERT_NE(manual.find(".EX\n" + text + ".EE\n"), std::string::npos) << page << " lacks\n" << text;
  for (const std::string& message : messages) {
    ASSERT_NE(readme.find("\n" + message), std::string::npos) << "README.md lacks " << message;
    ASSERT_NE(manual.find("\n" + message), std::string::npos) << page << " lacks " << message;
  }
}

}  // namespace test_support
